// ConsoleTexts.h: the texts the view model starts with and returns to. Screen capture texts say
// "screen capture access" and "your desktop's settings", the places a Linux desktop has.
#pragma once

#include <string_view>

namespace orvalen::console::texts {

inline constexpr std::string_view kFirstQuestionDetail =
    "Ask Orvalen to reconstruct a small, recent slice of local work memory.";
inline constexpr std::string_view kFirstQuestionPrompt = "What was I working on before this?";
inline constexpr std::string_view kWaitingForObservations =
    "Waiting for a stronger recent observation window";
inline constexpr std::string_view kScreenCaptureMissing = "Screen capture access is missing.";
// The readiness detail after a recheck that found access still missing.
inline constexpr std::string_view kScreenCaptureStillMissing = "Screen capture access is still missing.";
inline constexpr std::string_view kAnalysisWarmingUp = "Analysis is still warming up. Keep working normally.";

}  // namespace orvalen::console::texts
