// ProcessorTimesTests.cpp: the scheduler statistics of real processes: this one, and one that is gone.
#include <Foundation/ProcessorTimes.h>

#include <Foundation/Subprocess.h>

#include <gtest/gtest.h>

#include <chrono>

#include <unistd.h>

namespace orvalen {
namespace {

using namespace std::chrono_literals;

TEST(ProcessorTimes, RunningGrowsWithWorkAndAGoneProcessHasNone) {
    const auto before = processorTimesOf(::getpid());
    ASSERT_TRUE(before.has_value()) << "the kernel keeps no scheduler statistics";
    const auto until = std::chrono::steady_clock::now() + 100ms;
    volatile unsigned sink = 1;
    while (std::chrono::steady_clock::now() < until) {
        sink = sink * 1103515245u + 12345u;
    }
    const auto after = processorTimesOf(::getpid());
    ASSERT_TRUE(after.has_value());
    EXPECT_GE(after->running - before->running, 50ms);
    EXPECT_GE(after->waiting, before->waiting);

    auto child = Subprocess::spawn({"/bin/true", {}, {}});
    const pid_t gone = child->pid();
    ASSERT_TRUE(child->waitForExit(10s));
    child.reset();  // reaped: the id names no process
    EXPECT_FALSE(processorTimesOf(gone).has_value());
}

}  // namespace
}  // namespace orvalen
