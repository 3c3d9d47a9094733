// RecorderStatusMirror.cpp: every change runs through publish(), which tells each surface the state
// and only then the coarse status, so the view model's coarse calls find the state already set.
#include "RecorderStatusMirror.h"

#include <Foundation/Log.h>
#include <Status/RecorderStateTexts.h>

namespace orvalen::app {

using status::NotRecordingReason;
using status::RecorderState;
using MenuBarStatus = status::MenuBarController::Status;

MenuBarStatus menuBarStatus(const RecorderState& state) {
    switch (state.capture) {
        case RecorderState::Capture::stopped:
            return MenuBarStatus::error(state.problem.value_or("Recording stopped"));
        case RecorderState::Capture::starting:
            return MenuBarStatus::setup();
        case RecorderState::Capture::paused:
            // Missing access, a display that cannot be captured and a full disk need the person,
            // whatever else holds: they stay shown through any pause.
            if (state.holds(NotRecordingReason::noAccess)) {
                return MenuBarStatus::permissionNeeded();
            }
            if (state.holds(NotRecordingReason::noDisplay)) {
                return MenuBarStatus::error(state.problem.value_or("No displays found"));
            }
            if (state.holds(NotRecordingReason::diskFull)) {
                return MenuBarStatus::error(std::string(kDiskFullMessage));
            }
            return MenuBarStatus::paused();
        case RecorderState::Capture::recording:
            break;
    }
    switch (state.analysis) {
        case RecorderState::Analysis::ready:
        case RecorderState::Analysis::starting:
            return MenuBarStatus::running();
        case RecorderState::Analysis::preparing:
        case RecorderState::Analysis::interrupted:
        case RecorderState::Analysis::unavailable:
            break;
    }
    return MenuBarStatus::degraded(kAnalysisUnavailableMessage);
}

void RecorderStatusMirror::showOn(status::MenuBarController* menuBar,
                                  status::PipelineMonitor* pipelineMonitor) {
    menuBar_ = menuBar;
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
    // Where no repair of Python helps, the surfaces name the reason instead of offering one.
    const std::optional<std::string> unavailable =
        state_.repairHelps ? std::nullopt : status::analysisUnavailableReason(state_);
    if (pipelineMonitor_) {
        pipelineMonitor_->setRecorderState(state_);
    }
    if (menuBar_) {
        menuBar_->setRecorderState(state_);
        menuBar_->setAnalysisUnavailableReason(unavailable);
    }
    viewModel_.setRecorderState(state_);
    viewModel_.setAnalysisUnavailableReason(unavailable);

    const MenuBarStatus status = menuBarStatus(state_);
    if (!force && status == shownStatus_) {
        return;
    }
    const bool wasDegraded = shownStatus_.kind == MenuBarStatus::Kind::degraded;
    shownStatus_ = status;
    if (wasDegraded && status.kind == MenuBarStatus::Kind::running) {
        viewModel_.setAnalysisDegraded(false);  // analysis is back: the console first, as it always was
    }
    if (menuBar_) {
        menuBar_->setStatus(status);
    }
    switch (status.kind) {
        case MenuBarStatus::Kind::setup:
            viewModel_.resetTelemetry();
            break;
        case MenuBarStatus::Kind::running:
            viewModel_.setRunning(false);
            break;
        case MenuBarStatus::Kind::paused:
            viewModel_.setRunning(true);
            break;
        case MenuBarStatus::Kind::degraded:
            // The message is the menu's alone: the console keeps its own error text.
            viewModel_.setRunning(false);
            viewModel_.setAnalysisDegraded(true);
            break;
        case MenuBarStatus::Kind::error:
            viewModel_.resetTelemetry();
            viewModel_.setError(status.message);
            break;
        case MenuBarStatus::Kind::permissionNeeded:
            viewModel_.resetTelemetry();
            viewModel_.setPermissionNeeded();
            break;
    }
}

}  // namespace orvalen::app
