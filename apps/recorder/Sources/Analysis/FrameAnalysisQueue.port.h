// FrameAnalysisQueue.port.h: what the frame analyzer needs of the inference queue. One realtime
// "vlm_infer" job per claimed batch, and the wake-up of the text-work loop after a batch. The
// inference queue implements it; the analyzer's tests script the queue's replies and failures
// through a fake. Both operations are actor calls: awaiting them hops onto the queue's strand.
#pragma once

#include <Store/ObservationStore.port.h>

#include <asio.hpp>

#include <vector>

namespace orvalen::analysis {

class FrameAnalysisQueue {
public:
    virtual ~FrameAnalysisQueue() = default;

    // Runs the batch on the first worker and returns its parsed reply lines. Throws
    // InferenceWorkerError: notStarted when the worker is not ready, workerDied when the circuit is
    // open or the bridge died during the request, the worker's other errors unchanged.
    virtual asio::awaitable<std::vector<store::FrameDescription>> analyzeFrames(
        std::vector<store::DbFrame> frames) = 0;
    // Wakes the "llm" demand loop if it sleeps.
    virtual asio::awaitable<void> signalHeavyWorkCompleted() = 0;
};

}  // namespace orvalen::analysis
