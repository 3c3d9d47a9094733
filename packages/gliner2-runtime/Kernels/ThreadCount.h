// ThreadCount.h: the compute threads every kernel of the process shares (ComputeThreads.h), and how
// many there are. They are made on first use with defaultThreadCount(); setThreadCount() replaces them.
//
// The kernels do their own threading, so OpenBLAS (under mlx's remaining small products) is kept on
// the thread that calls it: its helpers, which spin between products for a tenth of a second, then
// never run. Making or replacing the shared threads sets that.
//
// Kernels run one at a time: a kernel holds the threads from the start of its parallelFor() to its end,
// and setThreadCount() waits for it. A body of parallelFor() must not call parallelFor() again.
#pragma once

#include <Kernels/ComputeThreads.h>

#include <mutex>

namespace gliner2::kernels {

// The count that was fastest for the model's shapes in ExtractEntitiesBench (more threads kept
// helping, up to the 8 measured), and never more than the CPUs this process may run on.
int defaultThreadCount();

// count ≥ 1 (a smaller count is taken as 1); helpers out of work spin for `spin` before they sleep.
void setThreadCount(int count, std::chrono::microseconds spin = ComputeThreads::kDefaultSpin);
int threadCount();

// The shared threads, held for one kernel.
class SharedThreads {
public:
    SharedThreads();
    ComputeThreads& threads() { return *threads_; }

private:
    std::unique_lock<std::mutex> lock_;
    ComputeThreads* threads_;
};

// body(index) for every index in [0, tasks), on the shared threads.
template <typename Body>
void parallelFor(int tasks, const Body& body) {
    SharedThreads shared;
    shared.threads().run(tasks, body);
}

}  // namespace gliner2::kernels
