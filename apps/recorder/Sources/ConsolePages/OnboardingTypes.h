// OnboardingTypes.h: where the first-run onboarding stands. The outcome is the one piece of the
// Trust Console kept across launches (its raw value under "orvalen.onboardingOutcome.v1" in the
// user's settings); the stage and the first question's status live only as long as the process.
#pragma once

#include <OrvalenFoundation/RawValue.h>

#include <array>
#include <optional>
#include <string_view>

namespace orvalen::console {

inline constexpr const char* kOnboardingOutcomeKey = "orvalen.onboardingOutcome.v1";

// How the onboarding ended. notCompleted is also what nothing stored means, and is never written.
enum class OnboardingOutcome { notCompleted, activated, dismissed };

constexpr std::string_view rawValue(OnboardingOutcome outcome) {
    switch (outcome) {
        case OnboardingOutcome::notCompleted:
            return "notCompleted";
        case OnboardingOutcome::activated:
            return "activated";
        case OnboardingOutcome::dismissed:
            return "dismissed";
    }
    return "notCompleted";
}

inline constexpr std::array<OnboardingOutcome, 3> kAllOnboardingOutcomes{
    OnboardingOutcome::notCompleted, OnboardingOutcome::activated, OnboardingOutcome::dismissed};

// The outcome whose raw value is exactly `text`, or none.
constexpr std::optional<OnboardingOutcome> onboardingOutcomeFromRawValue(std::string_view text) {
    return caseWithRawValue(kAllOnboardingOutcomes, text);
}

// setupRequired: screen capture access is missing; warmingUp: waiting until recent observations
// allow an answer; ready: an answer can be given (the background probe may hold one); firstAnswer:
// the first answer is on screen; running: onboarding over, the console is shown.
enum class OnboardingStage { setupRequired, warmingUp, ready, firstAnswer, running };

// Why the first run waits for set-up: screen capture access is missing, or a check the person asked
// for found it still missing.
enum class SetupRequiredReason { accessMissing, accessStillMissing };

enum class FirstQuestionStatus { idle, loading, answered, unavailable, failed };

// What the Health page says about screen capture access.
enum class ScreenCaptureAccessState { needsRelaunch, granted, needsAttention, checking };

}  // namespace orvalen::console
