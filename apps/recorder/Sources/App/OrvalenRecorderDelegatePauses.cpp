// OrvalenRecorderDelegatePauses.cpp: what pauses and resumes capture, what takes analysis away and
// gives it back, and the status that follows from both.
//
// Four causes pause capture, each adding and removing only its own reason: the backpressure gate,
// the screen lock, the computer's sleep and the user's pause item. The delegate keeps the reasons in
// force (pauseReasons_) and applies them to every capture, the ones a later pipeline start or
// display change makes included, so a restart never resumes what a cause still holds. Analysis is
// degraded while the recorder runs capture-only or after the bridge died, until the bridge is ready
// again. After every change the status is worked out anew by the status rule (RecorderStatusRule).
#include "OrvalenRecorderDelegate.h"

#include <App/RecorderStatusRule.h>
#include <Foundation/Log.h>

namespace orvalen::app {

using capture::PauseReason;

void OrvalenRecorderDelegate::pauseCaptures(PauseReason reason) {
    pauseReasons_.insert(reason);
    for (const auto& capture : components_.captures()) {
        capture->pause(reason);
    }
}

void OrvalenRecorderDelegate::resumeCaptures(PauseReason reason) {
    pauseReasons_.erase(reason);
    for (const auto& capture : components_.captures()) {
        capture->resume(reason);
    }
}

void OrvalenRecorderDelegate::onBackpressurePause() {
    pauseCaptures(PauseReason::backpressure);
    refreshStatus();
}

void OrvalenRecorderDelegate::onBackpressureResume() {
    resumeCaptures(PauseReason::backpressure);
    refreshStatus();
}

void OrvalenRecorderDelegate::onScreenLock() {
    pauseCaptures(PauseReason::screenLock);
    log("[orvalen-recorder] Screen locked \u2014 all captures paused");
    refreshStatus();
}

void OrvalenRecorderDelegate::onScreenUnlock() {
    resumeCaptures(PauseReason::screenLock);
    log("[orvalen-recorder] Screen unlocked \u2014 all captures resumed");
    refreshStatus();
}

void OrvalenRecorderDelegate::onSleepEvent(capture::SleepEvent event) {
    startMainTask([this, event] {
        if (event == capture::SleepEvent::willSleep) {
            log("[orvalen-recorder] System will sleep \u2014 pausing capture");
            pauseCaptures(PauseReason::sleep);
            // Paused: the computer need not wait for us any longer.
            platform_.sleepSignals.readyForSleep();
        } else {
            log("[orvalen-recorder] System woke \u2014 resuming capture and resetting backoff");
            resumeCaptures(PauseReason::sleep);
            if (analysis::FrameAnalyzer* analyzer = components_.analyzer()) {
                asio::co_spawn(mainExecutor(), analyzer->wakeHint(), LogUncaught{"[orvalen-recorder]"});
            }
        }
        refreshStatus();
    });
}

void OrvalenRecorderDelegate::onUserPause(bool pause) {
    if (pause) {
        pauseCaptures(PauseReason::user);
    } else {
        resumeCaptures(PauseReason::user);
    }
    // Set even when unchanged: the menu has just switched its own status between running and paused.
    setMenuBarStatus(currentStatus());
}

asio::awaitable<void> OrvalenRecorderDelegate::handleBridgeDied() {
    // A bridge dying while its environment is being built or rebuilt is expected.
    if (isInstallingPython_ || isRepairingPython_) {
        co_return;
    }
    log("[orvalen-recorder] Bridge died \u2014 InferenceQueue will attempt restart with backoff");
    isAnalysisDegraded_ = true;
    if (currentStatus().kind != MenuBarStatus::Kind::degraded) {
        // The status shows something else (a pause, an error); the Trust Console still learns it.
        trustCenterViewModel_->setAnalysisDegraded(true);
    }
    refreshStatus();
    if (analysis::InferenceQueue* queue = components_.inferenceQueue()) {
        co_await queue->resetCircuitBreaker();
    }
}

void OrvalenRecorderDelegate::clearDegradedStateIfNeeded() {
    if (!isAnalysisDegraded_) {
        return;
    }
    isAnalysisDegraded_ = false;
    const MenuBarStatus next = currentStatus();
    if (next.kind == MenuBarStatus::Kind::degraded) {
        return;  // analysis is still unavailable for another reason
    }
    if (menuBar_ && shownStatus_ && shownStatus_->kind == MenuBarStatus::Kind::degraded) {
        log("[orvalen-recorder] Inference worker ready \u2014 clearing degraded state");
    }
    trustCenterViewModel_->setAnalysisDegraded(false);
    refreshStatus();
}

asio::awaitable<bool> OrvalenRecorderDelegate::isInferenceReady(std::weak_ptr<void> alive) {
    if (!alive.lock()) {
        co_return false;
    }
    analysis::InferenceQueue* queue = components_.inferenceQueue();
    if (queue == nullptr) {
        co_return false;
    }
    const bool ready = co_await queue->isWorkerReady();
    if (!ready || !alive.lock()) {
        co_return false;
    }
    clearDegradedStateIfNeeded();
    co_return true;
}

bool OrvalenRecorderDelegate::isAnalysisUnavailable() const {
    return isAnalysisDegraded_ || bootstrapOutcome_ != BootstrapOutcome::success;
}

OrvalenRecorderDelegate::MenuBarStatus OrvalenRecorderDelegate::currentStatus() const {
    return recorderStatus(heldStatus_, pauseReasons_, isAnalysisUnavailable());
}

std::optional<std::string> OrvalenRecorderDelegate::analysisUnavailableText() const {
    if (!isAnalysisUnavailable() || bootstrapOutcome_ == BootstrapOutcome::pending) {
        return std::nullopt;
    }
    if (analysisUnavailableReason_) {
        return analysisUnavailableReason_;
    }
    if (bootstrapOutcome_ == BootstrapOutcome::failed) {
        return "The Python environment could not be set up; the recorder's log says why.";
    }
    return "No vision-language model is available for this computer.";
}

void OrvalenRecorderDelegate::refreshStatus() {
    // Every surface says the same: the status file that `top` and `status` read too.
    if (pipelineMonitor_) {
        pipelineMonitor_->setAnalysisUnavailable(analysisUnavailableText());
    }
    const MenuBarStatus next = currentStatus();
    if (shownStatus_ != next) {
        setMenuBarStatus(next);
    }
}

}  // namespace orvalen::app
