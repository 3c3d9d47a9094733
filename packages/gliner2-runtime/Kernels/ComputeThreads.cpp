#include "ComputeThreads.h"

#include <algorithm>
#include <utility>

#include <immintrin.h>
#include <pthread.h>

namespace gliner2::kernels {

namespace {

constexpr std::uint64_t kFieldMask = 0xffff;

std::uint64_t jobWord(std::uint32_t generation, int tasks, int next) {
    return (static_cast<std::uint64_t>(generation) << 32) | (static_cast<std::uint64_t>(tasks) << 16) |
           static_cast<std::uint64_t>(next);
}

std::uint32_t generationOf(std::uint64_t job) {
    return static_cast<std::uint32_t>(job >> 32);
}
int tasksOf(std::uint64_t job) {
    return static_cast<int>((job >> 16) & kFieldMask);
}
int nextOf(std::uint64_t job) {
    return static_cast<int>(job & kFieldMask);
}

// A short pause between two looks at a word another thread is about to change.
void relax() {
    _mm_pause();
}

}  // namespace

ComputeThreads::ComputeThreads(int count, std::chrono::microseconds spin) : spin_(spin) {
    const int helpers = std::max(count, 1) - 1;
    helpers_.reserve(static_cast<std::size_t>(helpers));
    for (int helper = 0; helper < helpers; ++helper) {
        helpers_.emplace_back([this] { helperLoop(); });
    }
}

ComputeThreads::~ComputeThreads() {
    stopping_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
}

void ComputeThreads::runJob(int tasks, int first, TaskFunction function, const void* context) {
    if (tasks <= 0) {
        return;
    }
    if (helpers_.empty() || tasks == 1) {
        for (int index = 0; index < tasks; ++index) {
            function(context, first + index);
        }
        return;
    }
    // Every task of the previous job has returned (runJob waited for that), so no helper reads these
    // until the job word below names the new generation.
    function_ = function;
    context_ = context;
    first_ = first;
    finished_.store(0, std::memory_order_relaxed);
    const std::uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
    job_.store(jobWord(generation, tasks, 0), std::memory_order_release);
    generation_.store(generation, std::memory_order_release);
    generation_.notify_all();
    work(generation);
    const auto allFinished = [&] {
        return finished_.load(std::memory_order_acquire) == static_cast<std::uint32_t>(tasks);
    };
    while (!allFinished()) {
        await(finished_, finished_.load(std::memory_order_acquire), allFinished);
    }
    if (failed_.load(std::memory_order_acquire)) {
        std::exception_ptr error;
        {
            const std::lock_guard lock(errorMutex_);
            error = std::exchange(error_, nullptr);
        }
        failed_.store(false, std::memory_order_relaxed);
        std::rethrow_exception(error);
    }
}

void ComputeThreads::runTask(int index) {
    if (failed_.load(std::memory_order_acquire)) {
        return;
    }
    try {
        function_(context_, first_ + index);
    } catch (...) {
        const std::lock_guard lock(errorMutex_);
        if (!error_) {
            error_ = std::current_exception();
        }
        failed_.store(true, std::memory_order_release);
    }
}

void ComputeThreads::work(std::uint32_t generation) {
    std::uint64_t job = job_.load(std::memory_order_acquire);
    while (generationOf(job) == generation && nextOf(job) < tasksOf(job)) {
        if (!job_.compare_exchange_weak(job, job + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            continue;  // another thread claimed first; `job` now holds the word it left
        }
        // The claim succeeded for this generation, so the job has not finished and the caller has
        // not moved on: function_ and context_ are still this job's.
        runTask(nextOf(job));
        const int tasks = tasksOf(job);
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == static_cast<std::uint32_t>(tasks)) {
            finished_.notify_one();
        }
        job = job_.load(std::memory_order_acquire);
    }
}

void ComputeThreads::helperLoop() {
    ::pthread_setname_np(::pthread_self(), "gliner2-compute");  // as top and perf show it
    // The generation the pool started with, not the one the helper finds when it first runs: by then
    // a job, or the destructor, may already have moved it on.
    std::uint32_t seen = 0;
    for (;;) {
        await(generation_, seen, [&] { return generation_.load(std::memory_order_acquire) != seen; });
        seen = generation_.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire)) {
            return;
        }
        work(seen);
    }
}

template <typename Condition>
void ComputeThreads::await(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                           Condition condition) const {
    const auto spinUntil = std::chrono::steady_clock::now() + spin_;
    for (int round = 0; !condition(); ++round) {
        relax();
        // Reading the clock costs more than a pause: look at it every 64 rounds.
        if (round % 64 == 63 && std::chrono::steady_clock::now() >= spinUntil) {
            while (!condition()) {
                word.wait(seen, std::memory_order_acquire);
                if (word.load(std::memory_order_acquire) == seen) {
                    continue;  // woken for another reason; the word has not moved
                }
                return;
            }
            return;
        }
    }
}

}  // namespace gliner2::kernels
