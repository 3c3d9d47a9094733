// CapturePauses.h: what pauses and resumes capture. Five causes pause it, each adding and removing
// only its own reason: the backpressure gate (too many frames wait for analysis), the disk-room gate
// (the data folder's disk has no room for frames), the screen lock, the computer's sleep and the
// user's pause (the tray's item, the console's button without a tray). The
// reasons in force are the recorder's facts (RecorderFacts::pauseReasons), which only these pauses
// change; every capture holds them, the ones a later pipeline start or display change makes
// included, so a restart never resumes what a cause still holds. Every change goes through the
// status mirror, which tells every surface the state that follows.
//
// A user's pause also holds a restart of the recorder's own (SelfRestart), so that Save & Restart
// and Relaunch keep it. Main actor only; a sleep or wake event posts its work there.
#pragma once

#include <App/Surfaces/LifecycleSurfaces.h>
#include <App/LifetimeToken.h>
#include <App/Pauses/PauseTargets.port.h>
#include <App/SelfRestart.h>
#include <Capture/PauseReason.h>
#include <Capture/SleepSignals.port.h>
#include <Foundation/MainActor.port.h>

#include <cstdint>

namespace orvalen::app {

class CapturePauses {
public:
    // Each outlives the pauses. `selfRestart`: none when the recorder has no way to restart itself
    // (tests).
    CapturePauses(LifecycleSurfaces& surfaces, PauseTargets& targets, capture::SleepSignals& sleepSignals,
                  MainActor& mainActor, SelfRestart* selfRestart)
        : surfaces_(surfaces),
          targets_(targets),
          sleepSignals_(sleepSignals),
          mainActor_(mainActor),
          selfRestart_(selfRestart) {}

    const capture::PauseReasons& reasons() const { return surfaces_.facts().pauseReasons; }

    // A restart of the recorder's own kept the user's pause: it holds from the start.
    void startPausedByUser();
    void onBackpressurePause() { pause(capture::PauseReason::backpressure); }
    void onBackpressureResume() { resume(capture::PauseReason::backpressure); }
    // The disk-room gate: the data folder's disk has `freeBytes` free, too few for frames (told again
    // with each new figure while it stays so); then it has room again.
    void onDiskFull(std::int64_t freeBytes, std::int64_t neededBytes);
    void onDiskRoom() { resume(capture::PauseReason::diskFull); }
    void onScreenLock();
    void onScreenUnlock();
    // Posts the work to the main actor: a sleep pauses, then lets the computer go on sleeping; a wake
    // resumes and hurries analysis on.
    void onSleepEvent(capture::SleepEvent event);
    void onUserPause(bool pause);

private:
    void pause(capture::PauseReason reason);
    void resume(capture::PauseReason reason);

    LifecycleSurfaces& surfaces_;
    PauseTargets& targets_;
    capture::SleepSignals& sleepSignals_;
    MainActor& mainActor_;
    SelfRestart* selfRestart_;
    LifetimeToken lifetime_;  // last: goes first
};

}  // namespace orvalen::app
