// GateTimeline.h: the time a capture gate's re-check waits on, moved by hand: its timer's strand on
// an io_context the test runs, a clock it advances, and the main actor where each firing lands.
#pragma once

#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>

#include <asio.hpp>

namespace orvalen::capture {

struct GateTimeline {
    // Moves time on and lets the re-check, if any, run on the main actor.
    void elapse(Clock::Duration step) {
        runReady();  // a timer started just now begins its sleep
        clock.advance(step);
        runReady();
        mainActor.runPending();
    }
    void runReady() {
        context.restart();
        context.poll();
    }

    asio::io_context context;
    ::orvalen::testing::ManualTaskClock clock;
    ::orvalen::testing::ManualMainActor mainActor;
};

}  // namespace orvalen::capture
