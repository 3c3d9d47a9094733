// OnboardingProbePass.h: what one pass of the onboarding's background probe loop does before any
// probe runs: end the loop, show why it waits and wait, or go on to probe. The application delegate
// reads the conditions from its state and the console's view model at the start of every pass.
// Pure.
#pragma once

#include <ConsolePages/ConsoleViewModel.port.h>

#include <string>

namespace orvalen::app {

inline constexpr const char* kStartingCaptureAndAnalysisText = "Starting capture and analysis\u2026";
inline constexpr const char* kAnalysisWarmingUpText = "Analysis is still warming up. Keep working normally.";
// In place of the warming-up text while the runtime files could not be downloaded: nothing warms up.
// What recording does meanwhile is the page's capture row, which follows the recorder's state.
inline constexpr const char* kRuntimeFilesMissingText =
    "Analysis waits for its runtime files, which could not be downloaded.";

struct OnboardingProbeConditions {
    bool cancelled = false;  // the loop's task was cancelled (a new start, an answered question, quit)
    console::ConsoleViewModelPort::OnboardingOutcome outcome =
        console::ConsoleViewModelPort::OnboardingOutcome::notCompleted;
    bool hasCachedAnswer = false;  // the console already holds a first answer
    bool analysisDegraded = false;
    bool hasInferenceQueue = false;  // analysis has started
    // The runtime files could not be had: nothing warms up, and the text says what holds analysis.
    bool runtimeFilesMissing = false;
};

struct OnboardingProbePass {
    enum class Step {
        end,     // the loop is over
        warmUp,  // show `readiness` as the onboarding's warming-up text and wait for the next pass
        probe,   // go on to the probe
    };
    Step step = Step::end;
    std::string readiness;

    friend bool operator==(const OnboardingProbePass&, const OnboardingProbePass&) = default;
};

// In this order: cancelled, onboarding over or an answer cached end the loop; degraded analysis
// (for missing runtime files, or another reason), then a missing queue, wait with their texts;
// otherwise the pass probes.
OnboardingProbePass nextOnboardingProbePass(const OnboardingProbeConditions& conditions);

}  // namespace orvalen::app
