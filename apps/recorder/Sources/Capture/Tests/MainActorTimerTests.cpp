// MainActorTimerTests.cpp: the timer's waiting runs on pool threads while start, stop and the
// firings happen on the "main" thread (the test's), as in the recorder. Run under ThreadSanitizer.
#include <Capture/MainActorTimer.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvalen::capture {
namespace {

using namespace std::chrono_literals;
using orvalen::testing::ManualMainActor;
using orvalen::testing::ManualTaskClock;

// Waits (briefly, in real time) until the pool has put `count` sleepers on the clock.
bool waitForSleepers(const ManualTaskClock& clock, std::size_t count) {
    for (int attempt = 0; attempt < 2000 && clock.sleeperCount() != count; ++attempt) {
        std::this_thread::sleep_for(1ms);
    }
    return clock.sleeperCount() == count;
}

TEST(MainActorTimer, FiresOnTheMainActorAndNeverAfterStop) {
    Runtime runtime(2);
    ManualTaskClock clock;
    ManualMainActor mainActor;
    int firings = 0;
    {
        MainActorTimer timer(runtime.executor(), clock, mainActor);
        timer.start(
            5s, [&] { ++firings; }, MainActorTimer::FirstFiring::afterInterval);
        timer.start(
            1s, [&] { firings += 100; }, MainActorTimer::FirstFiring::atOnce);  // ignored while running
        for (int round = 1; round <= 20; ++round) {
            ASSERT_TRUE(waitForSleepers(clock, 1));
            clock.advance(5s);
            ASSERT_TRUE(waitForSleepers(clock, 1)) << "the next sleep begins after the firing was posted";
            mainActor.runPending();
            EXPECT_EQ(firings, round);
        }
        // A firing posted but not yet run when the timer stops is dropped.
        clock.advance(5s);
        ASSERT_TRUE(waitForSleepers(clock, 1));
        timer.stop();
        EXPECT_FALSE(timer.isRunning());
        mainActor.runPending();
        EXPECT_EQ(firings, 20);
        clock.advance(5s);  // the stopped timer's coroutine wakes, sees the stop and ends
        ASSERT_TRUE(waitForSleepers(clock, 0));
        mainActor.runPending();
        EXPECT_EQ(firings, 20);

        timer.start(
            1s, [&] { firings += 1000; }, MainActorTimer::FirstFiring::atOnce);
        ASSERT_TRUE(waitForSleepers(clock, 1));
        mainActor.runPending();
        EXPECT_EQ(firings, 1020);
    }  // destroyed while asleep
    clock.advance(1s);
    ASSERT_TRUE(waitForSleepers(clock, 0));
    mainActor.runPending();
    EXPECT_EQ(firings, 1020);
}

}  // namespace
}  // namespace orvalen::capture
