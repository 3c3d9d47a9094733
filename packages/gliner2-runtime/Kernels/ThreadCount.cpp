#include "ThreadCount.h"

#include <cblas.h>
#include <sched.h>

#include <algorithm>
#include <memory>

namespace gliner2::kernels {

namespace {

// Measured on the 8-core development machine (ExtractEntitiesBench): see defaultThreadCount().
constexpr int kFastestThreadCount = 4;

struct Shared {
    std::mutex mutex;
    std::unique_ptr<ComputeThreads> threads;  // guarded by mutex; made on first use
};

Shared& shared() {
    static Shared instance;
    return instance;
}

// Guarded by the caller's lock of shared().mutex.
void replaceThreads(int count) {
    shared().threads.reset();  // joins the old helpers first
    shared().threads = std::make_unique<ComputeThreads>(count);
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

int defaultThreadCount() { return std::min(kFastestThreadCount, availableProcessors()); }

void setThreadCount(int count) {
    const std::lock_guard lock(shared().mutex);
    replaceThreads(std::max(count, 1));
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
