// OnboardingProbePass.cpp: see OnboardingProbePass.h.
#include "OnboardingProbePass.h"

namespace orvalen::app {

OnboardingProbePass nextOnboardingProbePass(const OnboardingProbeConditions& conditions) {
    using Step = OnboardingProbePass::Step;
    if (conditions.cancelled ||
        conditions.outcome != console::ConsoleViewModelPort::OnboardingOutcome::notCompleted ||
        conditions.hasCachedAnswer) {
        return {Step::end, {}};
    }
    // No database or model work while analysis is unavailable or has not started.
    if (conditions.analysisDegraded) {
        return {Step::warmUp,
                conditions.runtimeFilesMissing ? kRuntimeFilesMissingText : kAnalysisWarmingUpText};
    }
    if (!conditions.hasInferenceQueue) {
        return {Step::warmUp, kStartingCaptureAndAnalysisText};
    }
    return {Step::probe, {}};
}

}  // namespace orvalen::app
