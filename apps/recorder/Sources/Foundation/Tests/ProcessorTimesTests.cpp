// ProcessorTimesTests.cpp: the scheduler statistics of real processes: this one, a sleeping one, and one
// that is gone.
#include <Foundation/ProcessorTimes.h>

#include <Foundation/Subprocess.h>
#include <OrvalenTestSupport/Eventually.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>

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

TEST(ProcessorTimes, AChildsWorkCountsForTheProcessThatWaitsForIt) {
    // The shell only waits; its child does the work, as a compiler does for the bridge.
    auto parent = Subprocess::spawn({"/bin/sh", {"-c", "/bin/sh -c 'while :; do :; done' & wait"}, {}});
    const auto start = processorTimesOf(parent->pid());
    ASSERT_TRUE(start.has_value());
    std::optional<ProcessorTimes> later;
    const bool grew = testing::eventually([&] {
        later = processorTimesOf(parent->pid());
        return later && processorTimeBetween(*start, *later).running >= 50ms;
    });
    // The busy child is ended first: the test's own, named among the threads read.
    for (const auto& [thread, times] : later ? later->threads : std::map<pid_t, ThreadTimes>{}) {
        if (thread != parent->pid()) {
            ::kill(thread, SIGKILL);
        }
    }
    EXPECT_TRUE(grew) << "the child's processor time is not the parent's";
    ASSERT_TRUE(later.has_value());
    EXPECT_GE(later->threads.size(), 2u) << "the parent's thread and its child's";
}

TEST(ProcessorTimes, BetweenTwoReadingsCountsTheThreadsThatGrewAndTheOnesThatCame) {
    using std::chrono::nanoseconds;
    const ProcessorTimes earlier{3000ns, 700ns, false, {{1, {1000ns, 100ns}}, {2, {2000ns, 600ns}}}};
    const struct {
        const char* name;
        ProcessorTimes later;
        nanoseconds running;
        nanoseconds waiting;
    } cases[] = {
        {"both grew", {5000ns, 1400ns, true, {{1, {1500ns, 300ns}}, {2, {3500ns, 1100ns}}}}, 2000ns, 700ns},
        {"one ended: its times leave no dent", {2500ns, 800ns, true, {{2, {2500ns, 800ns}}}}, 500ns, 200ns},
        {"one came: all of its times are new",
         {4300ns, 900ns, true, {{1, {1000ns, 100ns}}, {2, {2000ns, 600ns}}, {3, {1300ns, 200ns}}}},
         1300ns,
         200ns},
        {"an id taken again by a new thread",
         {2400ns, 650ns, true, {{1, {400ns, 50ns}}, {2, {2000ns, 600ns}}}},
         400ns,
         50ns},
        {"sums made without threads: their difference", {4000ns, 1000ns, true, {}}, 1000ns, 300ns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessorTimes between = processorTimeBetween(earlier, c.later);
        EXPECT_EQ(between.running, c.running);
        EXPECT_EQ(between.waiting, c.waiting);
        EXPECT_TRUE(between.runnable);
    }
}

}  // namespace
}  // namespace orvalen
