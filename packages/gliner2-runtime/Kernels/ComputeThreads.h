// ComputeThreads.h: the threads a kernel shares its work out on: the thread that calls run() and
// count − 1 helpers. run(tasks, body) calls body(0) … body(tasks − 1), each exactly once, on whichever
// of them is free first, and returns when every call has returned.
//
// Waiting: a helper that runs out of work spins for `spin` (the next kernel of a forward pass usually
// follows within microseconds, and waking a sleeping thread costs more than that), then sleeps in the
// kernel's futex until the next run(). An idle pool takes no processor time.
//
// A body that throws: the tasks not yet begun are skipped, and run() rethrows the first exception
// once every task that began has returned.
//
// One caller at a time: run() must not be entered from two threads at once, nor from inside a body.
// The destructor waits for the helpers to finish and joins them.
//
// Helpers are named "gliner2-compute" and start with the scheduling of the thread that makes the pool
// (Linux threads inherit their maker's policy, nice value and I/O priority): make the pool from a
// lowered thread to run the kernels as background work.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace gliner2::kernels {

class ComputeThreads {
public:
    static constexpr std::chrono::microseconds kDefaultSpin{50};

    // count ≥ 1 (a smaller count is taken as 1): the calling thread and count − 1 helpers.
    explicit ComputeThreads(int count, std::chrono::microseconds spin = kDefaultSpin);
    ~ComputeThreads();
    ComputeThreads(const ComputeThreads&) = delete;
    ComputeThreads& operator=(const ComputeThreads&) = delete;

    int count() const { return static_cast<int>(helpers_.size()) + 1; }

    // body(index) for every index in [0, tasks). No tasks: returns at once.
    template <typename Body>
    void run(int tasks, const Body& body) {
        const auto call = [](const void* context, int index) { (*static_cast<const Body*>(context))(index); };
        for (int first = 0; first < tasks; first += kMaxTasks) {
            runJob(std::min(tasks - first, kMaxTasks), first, call, &body);
        }
    }

private:
    // The most tasks one job holds: the task fields of job_ are 16 bits wide.
    static constexpr int kMaxTasks = 0xffff;

    using TaskFunction = void (*)(const void* context, int index);

    // One job of at most kMaxTasks tasks: body(first + index) for index in [0, tasks).
    void runJob(int tasks, int first, TaskFunction function, const void* context);
    // Claims and runs tasks of the job published as `generation` until none is left.
    void work(std::uint32_t generation);
    // Runs one claimed task, or skips it once a task of the job has thrown (keeping what it threw).
    void runTask(int index);
    void helperLoop();
    // Returns once `condition()` holds, spinning first and then sleeping on `word` (whose value the
    // condition's change goes with) while it still equals `seen`.
    template <typename Condition>
    void await(const std::atomic<std::uint32_t>& word, std::uint32_t seen, Condition condition) const;

    const std::chrono::microseconds spin_;
    // The current job: generation (high 32 bits), task count (next 16) and next unclaimed task (low 16).
    // Claims validate the generation and the count in the same word, so a helper that woke late for an
    // earlier job can never claim a task of the next one.
    std::atomic<std::uint64_t> job_{0};
    std::atomic<std::uint32_t> generation_{0};  // the job's generation, for helpers to sleep on
    std::atomic<std::uint32_t> finished_{0};    // tasks of the current job that have returned
    std::atomic<bool> stopping_{false};
    // The job's body, written before the job is published and read after a claim.
    TaskFunction function_ = nullptr;
    const void* context_ = nullptr;
    int first_ = 0;
    std::atomic<bool> failed_{false};  // a task of the current job has thrown
    std::mutex errorMutex_;
    std::exception_ptr error_;          // guarded by errorMutex_: the first exception of the current job
    std::vector<std::thread> helpers_;  // last: started once everything above exists
};

}  // namespace gliner2::kernels
