// BackpressureTests.cpp: the gate's pause state machine, its water marks, its 5-second re-check on a
// hand-moved clock, and a failing pending count.
#include <Capture/Backpressure.h>

#include "FakeFrameStore.h"
#include "GateTimeline.h"

#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalen::capture {
namespace {

using orvalen::testing::ManualMainActor;
using orvalen::testing::ManualTaskClock;
using orvalen::testing::ScopedLogCapture;

class BackpressureTest : public ::testing::Test {
protected:
    BackpressureTest() : gate(store, 500, 100, context.get_executor(), clock, mainActor) {
        gate.setOnPause([this] { events.push_back("pause"); });
        gate.setOnResume([this] { events.push_back("resume"); });
    }
    void captureFrames(int count) {
        for (int i = 0; i < count; ++i) {
            gate.onFrameCaptured();
        }
    }
    void elapse(Clock::Duration step) { time.elapse(step); }

    GateTimeline time;
    asio::io_context& context = time.context;
    ManualTaskClock& clock = time.clock;
    ManualMainActor& mainActor = time.mainActor;
    FakeFrameStore store;
    ScopedLogCapture logs;
    std::vector<std::string> events;
    Backpressure gate;
};

TEST_F(BackpressureTest, ChecksEveryTenthFrameAndPausesAtHighWater) {
    store.pending = 499;
    captureFrames(9);
    EXPECT_EQ(store.countCalls, 0);
    captureFrames(1);
    EXPECT_EQ(logs.messagesStartingWith("[Backpressure] Checked"),
              std::vector<std::string>{"[Backpressure] Checked, 499 pending frames."})
        << "through the log, like every line";
    EXPECT_EQ(store.countCalls, 1);
    EXPECT_FALSE(gate.isCurrentlyPaused());

    store.pending = 500;
    captureFrames(10);
    EXPECT_EQ(store.countCalls, 2);
    EXPECT_TRUE(gate.isCurrentlyPaused());
    EXPECT_EQ(events, std::vector<std::string>{"pause"});
    EXPECT_TRUE(logs.contains("[Backpressure] High-water reached (500 pending). Pausing capture."));

    // Paused: only the low water mark matters; a tenth frame checks again without a second pause.
    store.pending = 9000;
    captureFrames(10);
    EXPECT_EQ(store.countCalls, 3);
    EXPECT_EQ(events, std::vector<std::string>{"pause"});
    time.runReady();
    EXPECT_EQ(clock.sleeperCount(), 1U) << "one re-check timer, not two";
}

TEST_F(BackpressureTest, RechecksEveryFiveSecondsUntilLowWater) {
    store.pending = 700;
    captureFrames(10);
    ASSERT_TRUE(gate.isCurrentlyPaused());

    store.pending = 101;
    elapse(std::chrono::milliseconds(4999));
    EXPECT_EQ(store.countCalls, 1) << "not before 5 s";
    elapse(std::chrono::milliseconds(1));
    EXPECT_EQ(store.countCalls, 2);
    EXPECT_TRUE(gate.isCurrentlyPaused()) << "101 pending keeps the pause";

    store.pending = 100;
    elapse(Backpressure::kRecheckInterval);
    EXPECT_EQ(store.countCalls, 3);
    EXPECT_FALSE(gate.isCurrentlyPaused());
    EXPECT_EQ(events, (std::vector<std::string>{"pause", "resume"}));
    EXPECT_TRUE(logs.contains("[Backpressure] Low-water reached (100 pending). Resuming capture."));

    // The timer is gone: no more checks until the next tenth frame.
    elapse(Backpressure::kRecheckInterval * 3);
    EXPECT_EQ(store.countCalls, 3);
    EXPECT_EQ(clock.sleeperCount(), 0U);
    captureFrames(10);
    EXPECT_EQ(store.countCalls, 4);
}

TEST_F(BackpressureTest, ALongPauseLogsACountOnlyWhenItChanges) {
    store.pending = 500;
    captureFrames(10);
    ASSERT_TRUE(gate.isCurrentlyPaused());
    for (int check = 0; check < 12; ++check) {
        elapse(Backpressure::kRecheckInterval);  // a minute of analysis that cannot run
    }
    store.pending = 480;
    elapse(Backpressure::kRecheckInterval);
    EXPECT_EQ(store.countCalls, 14);
    EXPECT_EQ(logs.messagesStartingWith("[Backpressure] Checked"),
              (std::vector<std::string>{"[Backpressure] Checked, 500 pending frames.",
                                        "[Backpressure] Checked, 480 pending frames."}));
}

TEST_F(BackpressureTest, AFailingCountChangesNothingAndIsLoggedOncePerSpell) {
    store.failCounts = true;
    captureFrames(10);
    EXPECT_FALSE(gate.isCurrentlyPaused());

    store.failCounts = false;
    store.pending = 800;
    captureFrames(10);
    ASSERT_TRUE(gate.isCurrentlyPaused());

    // Analysis broke while paused: the pause holds and the timer keeps asking.
    store.failCounts = true;
    elapse(Backpressure::kRecheckInterval);
    elapse(Backpressure::kRecheckInterval);
    EXPECT_EQ(store.countCalls, 4);
    EXPECT_TRUE(gate.isCurrentlyPaused());
    EXPECT_EQ(events, std::vector<std::string>{"pause"});

    store.failCounts = false;
    store.pending = 20;
    elapse(Backpressure::kRecheckInterval);
    EXPECT_FALSE(gate.isCurrentlyPaused());
    const std::vector<std::string> failures =
        logs.messagesStartingWith("[Backpressure] Pending count failed:");
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "[Backpressure] Pending count failed: Query failed: database is locked",
                            "[Backpressure] Pending count failed: Query failed: database is locked"}))
        << "one line for each of the two spells";
}

}  // namespace
}  // namespace orvalen::capture
