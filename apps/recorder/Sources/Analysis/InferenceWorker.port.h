// InferenceWorker.port.h: what the inference queue needs of a model worker. The queue holds its
// workers as a constant list and only ever uses the first; the one implementation is the model
// bridge adapter (PythonInferenceWorker). The asynchronous operations are actor calls: awaiting
// them hops onto the worker's strand and back.
#pragma once

#include <Analysis/InferenceWorkerError.h>

#include <asio.hpp>

#include <functional>
#include <string>
#include <vector>

namespace orvalen::store {
struct DbFrame;
struct FrameDescription;
}  // namespace orvalen::store

namespace orvalen::analysis {

// Awaited by the worker after each failed start-up it detects after the launch.
using StartupFailedCallback = std::function<asio::awaitable<void>()>;

class InferenceWorker {
public:
    virtual ~InferenceWorker() = default;

    // True when the worker can take a job now.
    virtual asio::awaitable<bool> isReady() = 0;

    // The start-up-failure callback; an empty function means none. Any thread.
    virtual StartupFailedCallback onStartupFailed() const = 0;
    virtual void setOnStartupFailed(StartupFailedCallback callback) = 0;

    // Launches the worker and returns without waiting for readiness, which shows later in
    // isReady(); failure shows later through the callback. Starting a ready worker does nothing.
    virtual asio::awaitable<void> start() = 0;
    // Stops the worker; afterwards isReady() is false.
    virtual asio::awaitable<void> stop() = 0;
    // Returns when the ready worker answers; throws InferenceWorkerError (or an error derived from it) when
    // it does not.
    virtual asio::awaitable<bool> ping() = 0;
    // Asks the worker's process to end without waiting. Any thread; used at quit.
    virtual void terminateSync() = 0;

    // The job of a frame batch. Throws InferenceWorkerError or an error derived from it.
    virtual asio::awaitable<std::vector<store::FrameDescription>> analyzeFrames(
        std::vector<store::DbFrame> frames) = 0;
    // The job of a text generation. Throws InferenceWorkerError or an error derived from it.
    virtual asio::awaitable<std::string> generateText(std::string prompt, int maxTokens) = 0;
};

}  // namespace orvalen::analysis
