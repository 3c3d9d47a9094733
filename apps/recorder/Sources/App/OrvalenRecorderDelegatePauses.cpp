// OrvalenRecorderDelegatePauses.cpp: what pauses and resumes capture, what takes analysis away and
// gives it back. Four causes pause capture, each adding and removing only its own reason: the
// backpressure gate, the screen lock, the computer's sleep and the user's pause item. The reasons
// in force are facts of the status mirror; every capture, the ones a later pipeline start or
// display change makes included, is held by them, so a restart never resumes what a cause still
// holds. Analysis is interrupted after the bridge died, until the bridge is ready again. Every
// change goes through the mirror, which tells every surface the state that follows.
#include "OrvalenRecorderDelegate.h"

#include <Foundation/Log.h>

namespace orvalen::app {

using capture::PauseReason;

void OrvalenRecorderDelegate::pauseCaptures(PauseReason reason) {
    mirror_.update([reason](status::RecorderFacts& facts) { facts.pauseReasons.insert(reason); });
    for (const auto& capture : components_.captures()) {
        capture->pause(reason);
    }
}

void OrvalenRecorderDelegate::resumeCaptures(PauseReason reason) {
    mirror_.update([reason](status::RecorderFacts& facts) { facts.pauseReasons.erase(reason); });
    for (const auto& capture : components_.captures()) {
        capture->resume(reason);
    }
}

void OrvalenRecorderDelegate::onBackpressurePause() { pauseCaptures(PauseReason::backpressure); }

void OrvalenRecorderDelegate::onBackpressureResume() { resumeCaptures(PauseReason::backpressure); }

void OrvalenRecorderDelegate::onScreenLock() {
    pauseCaptures(PauseReason::screenLock);
    log("[orvalen-recorder] Screen locked \u2014 all captures paused");
}

void OrvalenRecorderDelegate::onScreenUnlock() {
    resumeCaptures(PauseReason::screenLock);
    log("[orvalen-recorder] Screen unlocked \u2014 all captures resumed");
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
    });
}

void OrvalenRecorderDelegate::onUserPause(bool pause) {
    if (pause) {
        pauseCaptures(PauseReason::user);
    } else {
        resumeCaptures(PauseReason::user);
    }
    // A restart of the recorder's own keeps the pause (a start by the person records).
    if (launch_.selfRestart != nullptr) {
        launch_.selfRestart->setUserPaused(pause);
    }
}

asio::awaitable<void> OrvalenRecorderDelegate::handleBridgeDied() {
    // A bridge dying while its environment is being built or rebuilt is expected.
    if (isInstallingPython_ || mirror_.facts().repairingPython) {
        co_return;
    }
    log("[orvalen-recorder] Bridge died \u2014 InferenceQueue will attempt restart with backoff");
    mirror_.update([](status::RecorderFacts& facts) {
        facts.bridgeDied = true;
        facts.bridgeReady = false;
    });
    if (analysis::InferenceQueue* queue = components_.inferenceQueue()) {
        co_await queue->resetCircuitBreaker();
    }
}

void OrvalenRecorderDelegate::clearDegradedStateIfNeeded() {
    if (!mirror_.facts().bridgeDied && mirror_.facts().bridgeReady) {
        return;
    }
    const bool wasDegraded = menuBar_ && mirror_.shownStatus().kind == MenuBarStatus::Kind::degraded;
    mirror_.update([](status::RecorderFacts& facts) {
        facts.bridgeDied = false;
        facts.bridgeReady = true;
    });
    if (wasDegraded && mirror_.shownStatus().kind != MenuBarStatus::Kind::degraded) {
        log("[orvalen-recorder] Inference worker ready \u2014 clearing degraded state");
    }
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

bool OrvalenRecorderDelegate::isAnalysisDegraded() const {
    const status::RecorderFacts& facts = mirror_.facts();
    return facts.captureOnly || facts.noModel || facts.bridgeDied;
}

OrvalenRecorderDelegate::BootstrapOutcome OrvalenRecorderDelegate::bootstrapOutcome() const {
    switch (mirror_.facts().runtime) {
        case status::RecorderFacts::Runtime::preparing:
            return BootstrapOutcome::pending;
        case status::RecorderFacts::Runtime::ready:
            return BootstrapOutcome::success;
        case status::RecorderFacts::Runtime::failed:
            break;
    }
    return BootstrapOutcome::failed;
}

}  // namespace orvalen::app
