// RecorderStatusRule.h: the one rule for the status the menu and the Trust Console show while the
// recorder runs. A status that an event set and that explains itself (an error, missing screen
// capture access, set-up) stays until something sets another; otherwise the status follows what
// holds capture and analysis back:
//   paused    while the user's pause or the backpressure gate holds the captures,
//   degraded  while analysis is unavailable ("Capture running — analysis unavailable"),
//   running   otherwise.
// The screen lock and sleep pause the captures too, but the status does not show them: nobody
// looks at a locked or sleeping screen, and the status after the unlock or wake is the same as
// before. The delegate applies the rule after every change of the pause reasons or of analysis.
#pragma once

#include <Capture/PauseReason.h>
#include <Status/MenuBarController.port.h>

#include <optional>

namespace orvalen::app {

inline constexpr const char* kAnalysisUnavailableMessage = "Capture running \u2014 analysis unavailable";

// Whether `status` is one that stays as set (error, permissionNeeded, setup).
bool isHeldStatus(const status::MenuBarController::Status& status);

// `held`: the status an event set and that stays, if any.
status::MenuBarController::Status recorderStatus(const std::optional<status::MenuBarController::Status>& held,
                                                 const capture::PauseReasons& pauseReasons,
                                                 bool analysisUnavailable);

}  // namespace orvalen::app
