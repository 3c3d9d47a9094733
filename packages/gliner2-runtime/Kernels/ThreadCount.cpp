#include "ThreadCount.h"

#include <cblas.h>
#include <sched.h>

#include <algorithm>
#include <memory>

namespace gliner2::kernels {

namespace {

// ExtractEntitiesBench on the 8-core development machine: one observation took 250 ms on 1 thread,
// 150-185 on 2, 100-135 on 4 and 80-120 on 6 of 6 pinned cores, so every core helps. With those six
// cores shared by load 30-40 of other work it took 234-246, 140-201, 166-190 and 158-250 ms: each
// kernel waits for its slowest helper, and a busy scheduler leaves some helper waiting, yet 6 was
// still fastest in one run of three.
constexpr int kFastestThreadCount = 8;

struct Shared {
    std::mutex mutex;
    std::unique_ptr<ComputeThreads> threads;  // guarded by mutex; made on first use
};

Shared& shared() {
    static Shared instance;
    return instance;
}

// Guarded by the caller's lock of shared().mutex.
void replaceThreads(int count, std::chrono::microseconds spin = ComputeThreads::kDefaultSpin) {
    shared().threads.reset();  // joins the old helpers first
    shared().threads = std::make_unique<ComputeThreads>(count, spin);
    openblas_set_num_threads(1);
}

int availableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return 1;
    }
    return std::max(CPU_COUNT(&allowed), 1);
}

}  // namespace

int defaultThreadCount() {
    return std::min(kFastestThreadCount, availableProcessors());
}

void setThreadCount(int count, std::chrono::microseconds spin) {
    const std::lock_guard lock(shared().mutex);
    replaceThreads(std::max(count, 1), spin);
}

int threadCount() {
    const std::lock_guard lock(shared().mutex);
    return shared().threads ? shared().threads->count() : defaultThreadCount();
}

SharedThreads::SharedThreads() : lock_(shared().mutex) {
    if (!shared().threads) {
        replaceThreads(defaultThreadCount());
    }
    threads_ = shared().threads.get();
}

}  // namespace gliner2::kernels
