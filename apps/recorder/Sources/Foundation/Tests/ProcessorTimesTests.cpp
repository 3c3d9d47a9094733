// ProcessorTimesTests.cpp: the scheduler statistics of real processes: this one, a sleeping one, and one
// that is gone.
#include <Foundation/ProcessorTimes.h>

#include <Foundation/Subprocess.h>
#include <OrvalenTestSupport/Eventually.h>

#include <gtest/gtest.h>

#include <chrono>

#include <time.h>
#include <unistd.h>

namespace orvalen {
namespace {

using namespace std::chrono_literals;

TEST(ProcessorTimes, RunningGrowsWithWorkAndAGoneProcessHasNone) {
    const auto before = processorTimesOf(::getpid());
    ASSERT_TRUE(before.has_value()) << "the kernel keeps no scheduler statistics";
    // 100 ms of work by this thread's own processor clock, however long a busy machine takes for it.
    const auto processorTime = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto until = processorTime() + 100ms;
    volatile unsigned sink = 1;
    while (processorTime() < until) {
        sink = sink * 1103515245u + 12345u;
    }
    const auto after = processorTimesOf(::getpid());
    ASSERT_TRUE(after.has_value());
    EXPECT_GE(after->running - before->running, 50ms);
    EXPECT_GE(after->waiting, before->waiting);
    EXPECT_TRUE(after->runnable) << "this thread runs while it reads";

    // A process whose only thread sleeps is not ready to run.
    auto sleeper = Subprocess::spawn({"/bin/sleep", {"30"}, {}});
    ASSERT_TRUE(testing::eventually([&] {
        const auto times = processorTimesOf(sleeper->pid());
        return times && !times->runnable;
    }));

    auto child = Subprocess::spawn({"/bin/true", {}, {}});
    const pid_t gone = child->pid();
    ASSERT_TRUE(child->waitForExit(10s));
    child.reset();  // reaped: the id names no process
    EXPECT_FALSE(processorTimesOf(gone).has_value());
}

}  // namespace
}  // namespace orvalen
