// EventuallyTests.cpp: a wait's deadline is an idle machine's, stretched by the machine's pace: the
// pace rises when the processors the test may use are shared with other work, and a deadline follows
// the slowest pace seen while it runs.
#include <OrvalenTestSupport/Eventually.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sched.h>

namespace orvalen::testing {
namespace {

using namespace std::chrono_literals;

// Pins the calling thread to one processor of those it may use, for the scope.
class PinnedToOneProcessor {
public:
    PinnedToOneProcessor() {
        ::sched_getaffinity(0, sizeof previous_, &previous_);
        for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
            if (CPU_ISSET(processor, &previous_)) {
                processor_ = processor;
                break;
            }
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processor_, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~PinnedToOneProcessor() { ::sched_setaffinity(0, sizeof previous_, &previous_); }
    int processor() const { return processor_; }

private:
    cpu_set_t previous_{};
    int processor_ = 0;
};

TEST(Eventually, ThePaceRisesWhenTheProcessorIsSharedWithOtherWork) {
    PinnedToOneProcessor pinned;
    // Three threads that never wait, on the one processor this thread may use: it gets about a
    // quarter of it.
    std::atomic<bool> stop = false;
    std::vector<std::thread> busy;
    for (int thread = 0; thread < 3; ++thread) {
        busy.emplace_back([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(pinned.processor(), &one);
            ::sched_setaffinity(0, sizeof one, &one);
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    const double shared = paceNow();
    stop = true;
    for (std::thread& thread : busy) {
        thread.join();
    }
    EXPECT_GE(shared, 2.0);
    EXPECT_LE(shared, kMaxPace);
    EXPECT_GE(paceNow(), 1.0);
}

double pace = 1.0;
int paceReadings = 0;
double fakePace() {
    ++paceReadings;
    return pace;
}

TEST(Eventually, ADeadlineStretchesWithTheSlowestPaceSeenAndOnlyMeasuresOnceItsIdleBoundPassed) {
    pace = 3.0;
    paceReadings = 0;
    PacedDeadline deadline(30ms, fakePace);
    EXPECT_FALSE(deadline.passed());
    EXPECT_EQ(paceReadings, 0) << "a wait that ends within the idle bound measures nothing";
    std::this_thread::sleep_for(40ms);
    EXPECT_FALSE(deadline.passed()) << "30 ms at three times the idle pace";
    EXPECT_EQ(deadline.bound(), 90ms);
    pace = 1.0;  // the machine calms down: the deadline stays where it was
    EXPECT_FALSE(deadline.passed());
    EXPECT_EQ(deadline.bound(), 90ms);
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(deadline.passed());

    PacedDeadline none(0ms, fakePace);
    paceReadings = 0;
    EXPECT_TRUE(none.passed());
    EXPECT_EQ(paceReadings, 0);
}

}  // namespace
}  // namespace orvalen::testing
