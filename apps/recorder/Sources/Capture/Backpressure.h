// Backpressure.h: the gate that keeps the captures from filling the disk faster than analysis works
// through the frames. Counts the frames all captures store; on every tenth it asks the frame store
// how many frames wait for analysis. At the high water mark it pauses capture (onPause) and then
// re-checks every 5 seconds on its own; at the low water mark it resumes capture (onResume).
//
// Main actor only: the captures report frames there, the re-check fires there, and the callbacks run
// synchronously inside the check. A pending count that fails changes nothing (a broken analysis
// must not end a pause); the failure is logged once per spell of failures and the re-check goes on.
// Each count is logged ("[Backpressure] Checked, <n> pending frames.") when it differs from the one
// before: a pause that waits for analysis that cannot run would otherwise add the same line every
// 5 seconds, for as long as it lasts, to a log that is never cut.
#pragma once

#include <Capture/MainActorTimer.h>
#include <Store/FrameStore.port.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace orvalen::capture {

class Backpressure {
public:
    static constexpr std::chrono::seconds kRecheckInterval{5};
    static constexpr std::int64_t kFramesPerCheck = 10;

    // The water marks are taken as given. The timer's parts (executor, clock, main actor) must
    // outlive the io_context of `executor`.
    Backpressure(store::FrameStore& store, std::int64_t highWater, std::int64_t lowWater, Executor executor,
                 TaskClock& clock, MainActor& mainActor);

    // A capture inserted one frame row.
    void onFrameCaptured();
    bool isCurrentlyPaused() const { return isPaused_; }

    void setOnPause(std::function<void()> callback) { onPause_ = std::move(callback); }
    void setOnResume(std::function<void()> callback) { onResume_ = std::move(callback); }

private:
    void check();

    store::FrameStore& store_;
    const std::int64_t highWater_;
    const std::int64_t lowWater_;
    bool isPaused_ = false;
    std::int64_t frameCounter_ = 0;        // across all captures, never reset
    bool countFailing_ = false;            // the last count failed and was logged
    std::int64_t lastLoggedPending_ = -1;  // the count of the last "Checked" line; -1: none yet
    std::function<void()> onPause_;
    std::function<void()> onResume_;
    MainActorTimer resumeTimer_;  // runs only while paused
};

}  // namespace orvalen::capture
