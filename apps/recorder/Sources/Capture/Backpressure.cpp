// Backpressure.cpp: the check and the pause state machine.
#include <Capture/Backpressure.h>

#include <Foundation/Log.h>

#include <exception>
#include <string>

namespace orvalen::capture {

Backpressure::Backpressure(store::FrameStore& store, std::int64_t highWater, std::int64_t lowWater,
                           Executor executor, TaskClock& clock, MainActor& mainActor)
    : store_(store),
      highWater_(highWater),
      lowWater_(lowWater),
      resumeTimer_(std::move(executor), clock, mainActor) {}

void Backpressure::onFrameCaptured() {
    ++frameCounter_;
    if (frameCounter_ % kFramesPerCheck == 0) {
        check();
    }
}

void Backpressure::check() {
    std::int64_t pending = 0;
    try {
        pending = store_.pendingFrameCount();
    } catch (const std::exception& error) {
        if (!countFailing_) {
            countFailing_ = true;
            log(std::string("[Backpressure] Pending count failed: ") + error.what());
        }
        return;
    }
    countFailing_ = false;
    if (pending != lastLoggedPending_) {
        lastLoggedPending_ = pending;
        log("[Backpressure] Checked, " + std::to_string(pending) + " pending frames.");
    }
    if (isPaused_) {
        if (pending <= lowWater_) {
            isPaused_ = false;
            log("[Backpressure] Low-water reached (" + std::to_string(pending) +
                " pending). Resuming capture.");
            if (onResume_) {
                onResume_();
            }
            resumeTimer_.stop();
        }
    } else if (pending >= highWater_) {
        isPaused_ = true;
        log("[Backpressure] High-water reached (" + std::to_string(pending) + " pending). Pausing capture.");
        if (onPause_) {
            onPause_();
        }
        resumeTimer_.start(
            kRecheckInterval, [this] { check(); }, MainActorTimer::FirstFiring::afterInterval);
    }
}

}  // namespace orvalen::capture
