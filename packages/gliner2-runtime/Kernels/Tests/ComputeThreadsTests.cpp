// ComputeThreadsTests.cpp: the compute threads deal out every task exactly once, really use every
// helper at the same time, come back for job after job (the claim that a helper late for one job
// cannot take a task of the next), and sleep when idle instead of spinning.
#include <Kernels/ComputeThreads.h>

#include <OrvalenTestSupport/Eventually.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using gliner2::kernels::ComputeThreads;
using orvalen::testing::eventually;

TEST(ComputeThreads, RunEveryTaskExactlyOnce) {
    struct Case {
        int threads;
        int tasks;
    };
    // 70 000 tasks take more than one job of the 16-bit task field.
    const Case cases[] = {{1, 0}, {1, 5}, {2, 1}, {2, 3}, {4, 100}, {7, 1000}, {3, 70000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.tasks) + " tasks");
        ComputeThreads threads(c.threads);
        EXPECT_EQ(threads.count(), c.threads);
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(c.tasks));
        threads.run(c.tasks, [&](int index) { calls[static_cast<std::size_t>(index)].fetch_add(1); });
        for (int index = 0; index < c.tasks; ++index) {
            ASSERT_EQ(calls[static_cast<std::size_t>(index)].load(), 1) << "task " << index;
        }
    }
}

TEST(ComputeThreads, JobAfterJobEachTaskBelongsToItsOwnJob) {
    // Short jobs back to back, with no spinning, so that helpers wake late for jobs already done:
    // a helper that took a task of the next job with the previous body would count it twice here.
    ComputeThreads threads(4, std::chrono::microseconds(0));
    for (int job = 0; job < 2000; ++job) {
        const int tasks = 1 + job % 9;
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(tasks));
        threads.run(tasks, [&](int index) { calls[static_cast<std::size_t>(index)].fetch_add(job + 1); });
        for (int index = 0; index < tasks; ++index) {
            ASSERT_EQ(calls[static_cast<std::size_t>(index)].load(), job + 1)
                << "job " << job << " task " << index;
        }
    }
}

TEST(ComputeThreads, RethrowTheFirstExceptionOnceEveryBegunTaskHasReturned) {
    ComputeThreads threads(4);
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    try {
        threads.run(400, [&](int index) {
            running.fetch_add(1);
            if (index % 7 == 3) {
                running.fetch_sub(1);
                throw std::runtime_error("task " + std::to_string(index));
            }
            running.fetch_sub(1);
        });
        FAIL() << "a task threw";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("task ", 0), 0u) << error.what();
        overlapped = running.load() != 0;
    }
    EXPECT_FALSE(overlapped.load()) << "run() returned while tasks still ran";
    // The next job runs whole again.
    std::atomic<int> calls{0};
    threads.run(100, [&](int) { calls.fetch_add(1); });
    EXPECT_EQ(calls.load(), 100);
}

TEST(ComputeThreads, EveryHelperWorksAtTheSameTime) {
    // Each task waits until all have started: it only returns if count() threads run at once.
    ComputeThreads threads(4);
    std::atomic<int> started{0};
    std::atomic<bool> allTogether{true};
    threads.run(threads.count(), [&](int) {
        started.fetch_add(1);
        ::orvalen::testing::PacedDeadline deadline(std::chrono::seconds(30));
        while (started.load() < threads.count()) {
            if (deadline.passed()) {
                allTogether = false;
                return;
            }
        }
    });
    EXPECT_TRUE(allTogether.load());
}

// The states of this process's threads but the calling one, from /proc ('R' running, 'S' sleeping).
std::string otherThreadStates() {
    std::string states;
    const std::string self = std::to_string(gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) {
            continue;
        }
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t nameEnd = line.rfind(')');
        if (nameEnd != std::string::npos && nameEnd + 2 < line.size()) {
            states += line[nameEnd + 2];
        }
    }
    return states;
}

TEST(ComputeThreads, IdleHelpersSleep) {
    ComputeThreads threads(4);
    std::atomic<long> sum{0};
    threads.run(64, [&](int index) { sum.fetch_add(index); });
    ASSERT_EQ(sum.load(), 64 * 63 / 2);
    // Spinning helpers would stay runnable for as long as the pool is idle.
    EXPECT_TRUE(eventually([] { return otherThreadStates().find('R') == std::string::npos; },
                           std::chrono::seconds(10)))
        << "thread states: " << otherThreadStates();
    // And they wake again for the next job.
    threads.run(64, [&](int index) { sum.fetch_add(index); });
    EXPECT_EQ(sum.load(), 64 * 63);
}

}  // namespace
