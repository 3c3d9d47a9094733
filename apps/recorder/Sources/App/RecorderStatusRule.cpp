// RecorderStatusRule.cpp: held status first, then the user's and the gate's pause, then analysis.
#include "RecorderStatusRule.h"

namespace orvalen::app {

using Status = status::MenuBarController::Status;

bool isHeldStatus(const Status& status) {
    return status.kind == Status::Kind::error || status.kind == Status::Kind::permissionNeeded ||
           status.kind == Status::Kind::setup;
}

Status recorderStatus(const std::optional<Status>& held, const capture::PauseReasons& pauseReasons,
                      bool analysisUnavailable) {
    if (held) {
        return *held;
    }
    if (pauseReasons.contains(capture::PauseReason::user) ||
        pauseReasons.contains(capture::PauseReason::backpressure)) {
        return Status::paused();
    }
    if (analysisUnavailable) {
        return Status::degraded(kAnalysisUnavailableMessage);
    }
    return Status::running();
}

}  // namespace orvalen::app
