// OrvalenRecorderDelegatePauses.cpp: what pauses and resumes capture. Four causes pause capture, each adding
// and removing only its own reason: the backpressure gate, the screen lock, the computer's sleep and the
// user's pause item. The reasons in force are facts of the status mirror; every capture, the ones a later
// pipeline start or display change makes included, is held by them, so a restart never resumes what a cause
// still holds. Every change goes through the mirror, which tells every surface the state that follows.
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

}  // namespace orvalen::app
