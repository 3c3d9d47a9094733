// ThreadCountTests.cpp: the runtime's shared compute threads take no more threads than the CPUs the
// process may run on, and once they exist OpenBLAS (under mlx's remaining products) runs on the
// calling thread alone, so no BLAS helper spins between two products.
#include <Kernels/ThreadCount.h>

#include <gtest/gtest.h>

#include <cblas.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using namespace gliner2::kernels;

double processorSecondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

TEST(ThreadCount, TheDefaultTakesOnlyTheCpusTheProcessMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int allowedCount = CPU_COUNT(&allowed);
    EXPECT_GE(defaultThreadCount(), 1);
    EXPECT_LE(defaultThreadCount(), allowedCount);

    // A thread pinned to one CPU (as `taskset -c 3` pins a process) gets one compute thread.
    int firstAllowed = 0;
    while (!CPU_ISSET(firstAllowed, &allowed)) {
        ++firstAllowed;
    }
    int pinnedDefault = 0;
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(firstAllowed, &one);
        if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0) {
            pinnedDefault = defaultThreadCount();
        }
    });
    pinned.join();
    EXPECT_EQ(pinnedDefault, 1);
}

TEST(ThreadCount, OpenBlasRunsOnTheCallingThreadOnceTheComputeThreadsExist) {
    const int before = threadCount();
    openblas_set_num_threads(4);  // as OpenBLAS starts on a machine of four cores or more
    setThreadCount(4);
    EXPECT_EQ(openblas_get_num_threads(), 1);

    // The helpers OpenBLAS started for four threads spin for a while before they sleep, once: wait
    // until the rest of the process is idle, so that what is measured below is the product alone.
    const auto otherThreadsSeconds = [] {
        return processorSecondsOf(CLOCK_PROCESS_CPUTIME_ID) - processorSecondsOf(CLOCK_THREAD_CPUTIME_ID);
    };
    for (int check = 0; check < 500; ++check) {
        const double before = otherThreadsSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (otherThreadsSeconds() - before < 0.0005) {
            break;
        }
    }

    // A product large enough for OpenBLAS to share out if it could: the whole process spends no more
    // processor time on it than this thread (helpers would add their share and their spinning). It
    // takes about a quarter of a second of one core, so that what other threads of a busy test run
    // happen to spend meanwhile (milliseconds) stays well inside the margin.
    const int size = 1024;
    const std::vector<float> a(static_cast<std::size_t>(size) * size, 0.5f);
    const std::vector<float> b(static_cast<std::size_t>(size) * size, 0.25f);
    std::vector<float> c(static_cast<std::size_t>(size) * size);
    const double processStart = processorSecondsOf(CLOCK_PROCESS_CPUTIME_ID);
    const double threadStart = processorSecondsOf(CLOCK_THREAD_CPUTIME_ID);
    for (int round = 0; round < 4; ++round) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, size, size, size, 1.0f, a.data(), size,
                    b.data(), size, 0.0f, c.data(), size);
    }
    const double thread = processorSecondsOf(CLOCK_THREAD_CPUTIME_ID) - threadStart;
    const double process = processorSecondsOf(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    EXPECT_FLOAT_EQ(c[12345], 0.5f * 0.25f * size);
    EXPECT_LT(process, thread * 1.25 + 0.005)
        << "process " << process << " s, calling thread " << thread << " s";
    setThreadCount(before);
}

}  // namespace
