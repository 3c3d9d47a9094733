// OnboardingProbePassTests.cpp: what a pass of the onboarding's probe loop decides from the
// recorder's state, case by case, including which condition wins when several hold.
#include <App/Onboarding/OnboardingProbePass.h>

#include <gtest/gtest.h>

namespace orvalen::app {
namespace {

using Outcome = console::ConsoleViewModelPort::OnboardingOutcome;
using Step = OnboardingProbePass::Step;

TEST(OnboardingProbePass, EndsWaitsOrProbesInTheLoopsOrder) {
    const struct {
        const char* name;
        OnboardingProbeConditions conditions;
        OnboardingProbePass expected;
    } cases[] = {
        {"analysis running", {false, Outcome::notCompleted, false, false, true}, {Step::probe, ""}},
        {"no queue yet",
         {false, Outcome::notCompleted, false, false, false},
         {Step::warmUp, "Starting capture and analysis\u2026"}},
        {"degraded with a queue",
         {false, Outcome::notCompleted, false, true, true},
         {Step::warmUp, "Analysis is still warming up. Keep working normally."}},
        {"degraded wins over a missing queue",
         {false, Outcome::notCompleted, false, true, false},
         {Step::warmUp, "Analysis is still warming up. Keep working normally."}},
        // Nothing warms up without the runtime files: the text names what holds analysis.
        {"degraded for missing runtime files",
         {false, Outcome::notCompleted, false, true, false, true},
         {Step::warmUp, "Analysis waits for its runtime files, which could not be downloaded."}},
        {"runtime files missing before analysis is found degraded",
         {false, Outcome::notCompleted, false, false, false, true},
         {Step::warmUp, "Starting capture and analysis…"}},
        {"cancelled", {true, Outcome::notCompleted, false, false, true}, {Step::end, ""}},
        {"cancelled while degraded", {true, Outcome::notCompleted, false, true, false}, {Step::end, ""}},
        {"activated", {false, Outcome::activated, false, false, true}, {Step::end, ""}},
        {"dismissed", {false, Outcome::dismissed, false, true, false}, {Step::end, ""}},
        {"an answer is cached", {false, Outcome::notCompleted, true, false, true}, {Step::end, ""}},
        {"an answer is cached while no queue",
         {false, Outcome::notCompleted, true, false, false},
         {Step::end, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OnboardingProbePass pass = nextOnboardingProbePass(c.conditions);
        EXPECT_EQ(pass.step, c.expected.step);
        EXPECT_EQ(pass.readiness, c.expected.readiness);
    }
}

}  // namespace
}  // namespace orvalen::app
