// CapturePauses.cpp: see CapturePauses.h. The facts change first, so that a surface told of a capture
// pausing finds the reason already in force.
#include "CapturePauses.h"

#include <Foundation/Log.h>
#include <OrvalenStatusFiles/CapturePauseReasons.h>

#include <optional>
#include <string>

namespace orvalen::app {

using capture::PauseReason;

namespace {

// Why capture stays paused when one reason ends, in the words every surface says it with; none when
// no other reason holds it.
std::optional<std::string> stillPausedBecause(const capture::PauseReasons& reasons) {
    for (const statusfiles::CapturePauseReasonText& text : statusfiles::kCapturePauseReasons) {
        for (const PauseReason reason :
             {PauseReason::user, PauseReason::screenLock, PauseReason::sleep, PauseReason::backpressure}) {
            if (reasons.contains(reason) && capture::describe(reason) == text.key) {
                return std::string(text.words);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

void CapturePauses::pause(PauseReason reason) {
    surfaces_.mirror().update([reason](status::RecorderFacts& facts) { facts.pauseReasons.insert(reason); });
    targets_.pauseCaptures(reason);
}

void CapturePauses::resume(PauseReason reason) {
    surfaces_.mirror().update([reason](status::RecorderFacts& facts) {
        facts.pauseReasons.erase(reason);
        if (reason == PauseReason::diskFull) {
            facts.diskRoom.reset();
        }
    });
    targets_.resumeCaptures(reason);
}

void CapturePauses::onDiskFull(std::int64_t freeBytes, std::int64_t neededBytes) {
    const status::DiskRoomShortage room{freeBytes, neededBytes};
    if (reasons().contains(PauseReason::diskFull)) {
        // Still full: only the figures are new.
        surfaces_.mirror().update([room](status::RecorderFacts& facts) { facts.diskRoom = room; });
        return;
    }
    surfaces_.mirror().update([room](status::RecorderFacts& facts) {
        facts.pauseReasons.insert(PauseReason::diskFull);
        facts.diskRoom = room;
    });
    targets_.pauseCaptures(PauseReason::diskFull);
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
    if (const std::optional<std::string> held = stillPausedBecause(surfaces_.facts().pauseReasons)) {
        log("[orvalen-recorder] Screen unlocked \u2014 capture stays paused: " + *held);
    } else {
        log("[orvalen-recorder] Screen unlocked \u2014 all captures resumed");
    }
}

void CapturePauses::onSleepEvent(capture::SleepEvent event) {
    lifetime_.later(mainActor_, [this, event] {
        if (event == capture::SleepEvent::willSleep) {
            log("[orvalen-recorder] System will sleep \u2014 pausing capture");
            pause(PauseReason::sleep);
            // Paused: the computer need not wait for us any longer.
            sleepSignals_.readyForSleep();
        } else {
            resume(PauseReason::sleep);
            if (const std::optional<std::string> held = stillPausedBecause(surfaces_.facts().pauseReasons)) {
                log("[orvalen-recorder] System woke \u2014 capture stays paused: " + *held +
                    "; resetting backoff");
            } else {
                log("[orvalen-recorder] System woke \u2014 resuming capture and resetting backoff");
            }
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
