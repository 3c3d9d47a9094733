// CoroutineThread.h: the set-up's tests run their coroutines on the test support's CoroutineThread,
// with the hand-moved clock those runs wait on kept beside it, so that the test thread can move the
// clock, watch the children and cancel the run as a caller would, meanwhile.
#pragma once

#include <OrvalenTestSupport/Eventually.h>
#include <RecorderTestSupport/CoroutineThread.h>
#include <RecorderTestSupport/ManualTaskClock.h>

#include <algorithm>

namespace orvalen::setup {

class CoroutineThread : public testing::CoroutineThread {
public:
    // The thread ends before the clock goes: a sleeping run's handlers live in the clock.
    ~CoroutineThread() { stop(); }

    // Waits until a coroutine sleeps on the hand-moved clock for exactly `delay`.
    bool waitForSleep(Clock::Duration delay) {
        return testing::eventually([&] {
            const auto delays = manualClock.requestedDelays();
            return std::find(delays.begin(), delays.end(), delay) != delays.end();
        });
    }

    testing::ManualTaskClock manualClock;
};

using testing::errorWithin;
using testing::resultWithin;

}  // namespace orvalen::setup
