// CapturePauses.cpp: see CapturePauses.h. The facts change first, so that a surface told of a capture
// pausing finds the reason already in force.
#include "CapturePauses.h"

#include <Foundation/Log.h>

namespace orvalen::app {

using capture::PauseReason;

void CapturePauses::pause(PauseReason reason) {
    surfaces_.mirror().update([reason](status::RecorderFacts& facts) { facts.pauseReasons.insert(reason); });
    targets_.pauseCaptures(reason);
}

void CapturePauses::resume(PauseReason reason) {
    surfaces_.mirror().update([reason](status::RecorderFacts& facts) { facts.pauseReasons.erase(reason); });
    targets_.resumeCaptures(reason);
}

void CapturePauses::startPausedByUser() {
    surfaces_.mirror().update(
        [](status::RecorderFacts& facts) { facts.pauseReasons.insert(PauseReason::user); });
    if (selfRestart_ != nullptr) {
        selfRestart_->setUserPaused(true);
    }
}

void CapturePauses::onScreenLock() {
    pause(PauseReason::screenLock);
    log("[orvalen-recorder] Screen locked \u2014 all captures paused");
}

void CapturePauses::onScreenUnlock() {
    resume(PauseReason::screenLock);
    log("[orvalen-recorder] Screen unlocked \u2014 all captures resumed");
}

void CapturePauses::onSleepEvent(capture::SleepEvent event) {
    lifetime_.later(mainActor_, [this, event] {
        if (event == capture::SleepEvent::willSleep) {
            log("[orvalen-recorder] System will sleep \u2014 pausing capture");
            pause(PauseReason::sleep);
            // Paused: the computer need not wait for us any longer.
            sleepSignals_.readyForSleep();
        } else {
            log("[orvalen-recorder] System woke \u2014 resuming capture and resetting backoff");
            resume(PauseReason::sleep);
            targets_.hurryAnalysis();
        }
    });
}

void CapturePauses::onUserPause(bool pause) {
    if (pause) {
        this->pause(PauseReason::user);
    } else {
        resume(PauseReason::user);
    }
    // A restart of the recorder's own keeps the pause (a start by the person records).
    if (selfRestart_ != nullptr) {
        selfRestart_->setUserPaused(pause);
    }
}

}  // namespace orvalen::app
