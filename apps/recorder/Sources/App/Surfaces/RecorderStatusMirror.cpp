// RecorderStatusMirror.cpp: every change runs through publish(), which tells each surface the state
// and only then the menu its coarse status.
#include "RecorderStatusMirror.h"

#include <Foundation/Log.h>
#include <Status/RecorderStateTexts.h>

namespace orvalen::app {

using status::NotRecordingReason;
using status::RecorderState;
using TrayStatus = status::TrayController::Status;

TrayStatus trayStatusFor(const RecorderState& state) {
    switch (state.capture) {
        case RecorderState::Capture::stopped:
            return TrayStatus::error(state.problem.value_or("Recording stopped"));
        case RecorderState::Capture::starting:
            return TrayStatus::setup();
        case RecorderState::Capture::paused:
            // Missing access, a display that cannot be captured and a full disk need the person,
            // whatever else holds: they stay shown through any pause.
            if (state.holds(NotRecordingReason::noAccess)) {
                return TrayStatus::permissionNeeded();
            }
            if (state.holds(NotRecordingReason::noDisplay)) {
                return TrayStatus::error(state.problem.value_or("No displays found"));
            }
            if (state.holds(NotRecordingReason::diskFull)) {
                return TrayStatus::error(std::string(status::kDiskFullMessage));
            }
            return TrayStatus::paused();
        case RecorderState::Capture::recording:
            break;
    }
    switch (state.analysis) {
        case RecorderState::Analysis::ready:
        case RecorderState::Analysis::starting:
            return TrayStatus::running();
        case RecorderState::Analysis::preparing:
        case RecorderState::Analysis::interrupted:
        case RecorderState::Analysis::unavailable:
            break;
    }
    return TrayStatus::degraded(kAnalysisUnavailableMessage);
}

void RecorderStatusMirror::showOn(status::TrayController* tray, status::PipelineMonitor* pipelineMonitor) {
    tray_ = tray;
    pipelineMonitor_ = pipelineMonitor;
    publish(true);
}

void RecorderStatusMirror::update(const std::function<void(status::RecorderFacts&)>& change) {
    change(facts_);
    publish(false);
}

void RecorderStatusMirror::republish() {
    publish(true);
}

void RecorderStatusMirror::publish(bool force) {
    const RecorderState next = status::recorderState(facts_);
    const bool stateChanged = !published_ || next != state_;
    state_ = next;
    if (!telling_) {
        return;
    }
    published_ = true;
    const std::string line = status::stateLogLine(state_);
    if (line != loggedLine_) {
        loggedLine_ = line;
        log(line);
    }
    if (!stateChanged && !force) {
        return;
    }
    if (pipelineMonitor_) {
        pipelineMonitor_->setRecorderState(state_);
    }
    if (tray_) {
        tray_->setRecorderState(state_);
    }
    viewModel_.setRecorderState(state_);

    const TrayStatus status = trayStatusFor(state_);
    if (!force && status == shownStatus_) {
        return;
    }
    shownStatus_ = status;
    if (tray_) {
        tray_->setStatus(status);
    }
    // Once nothing is captured (the start-up, an error, missing access, no display, a full disk),
    // the last figures no longer hold: the console shows them as unavailable until the next ones.
    using Kind = TrayStatus::Kind;
    if (status.kind == Kind::setup || status.kind == Kind::error || status.kind == Kind::permissionNeeded) {
        viewModel_.resetTelemetry();
    }
}

}  // namespace orvalen::app
