// InferenceQueueWorkers.cpp: the queue's side of its model workers: start, stop and termination,
// the health check before every job, and the circuit breaker that stops all model work after
// repeated start-up failures. Everything but terminateWorkersSync() runs on the queue's strand.
#include "InferenceQueue.h"

#include <Foundation/Log.h>

namespace orvalen::analysis {

namespace {

constexpr auto kStartupGrace = std::chrono::seconds(60);

// The callback each worker awaits after a failed start-up. It holds the queue weakly: a worker that
// outlives its queue finds nothing to call.
asio::awaitable<void> reportStartupFailure(std::weak_ptr<InferenceQueue*> queue,
                                           std::function<asio::awaitable<void>(InferenceQueue&)> handle) {
    if (const auto alive = queue.lock()) {
        co_await handle(**alive);
    }
}

}  // namespace

asio::awaitable<void> InferenceQueue::startWorkers() {
    return onActor([](InferenceQueue* self) -> asio::awaitable<void> {
        const std::weak_ptr<InferenceQueue*> weakSelf = self->self_;
        for (InferenceWorker* worker : self->workers_) {
            worker->setOnStartupFailed([weakSelf] {
                return reportStartupFailure(
                    weakSelf, [](InferenceQueue& queue) { return queue.handleWorkerStartupFailed(); });
            });
            co_await worker->start();
        }
        self->lastStartAttemptAt_ = self->clock_.now();
        log("[InferenceQueue] All workers started (" + std::to_string(self->workers_.size()) + ")");
    }(this));
}

asio::awaitable<void> InferenceQueue::handleWorkerStartupFailed() {
    return onActor([](InferenceQueue* self) -> asio::awaitable<void> {
        ++self->workerFailureCount_;
        log("[InferenceQueue] Bridge startup failed (attempt " + std::to_string(self->workerFailureCount_) +
            "/" + std::to_string(self->maxRestartAttempts_) + ")");
        log("[InferenceQueue] Bridge startup failed — see " + self->failureReportPath_.string());
        if (self->workerFailureCount_ >= self->maxRestartAttempts_) {
            self->circuitOpen_ = true;
            log("[InferenceQueue] Circuit opened after " + std::to_string(self->workerFailureCount_) +
                " startup failures");
        }
        co_return;
    }(this));
}

asio::awaitable<void> InferenceQueue::resetCircuitBreaker() {
    return onActor([](InferenceQueue* self) -> asio::awaitable<void> {
        self->circuitOpen_ = false;
        self->workerFailureCount_ = 0;
        self->lastStartAttemptAt_.reset();  // a worker that is not ready is restarted at once
        log("[InferenceQueue] Circuit breaker reset");
        co_return;
    }(this));
}

asio::awaitable<bool> InferenceQueue::isWorkerReady() {
    return onActor([](InferenceQueue* self) -> asio::awaitable<bool> {
        if (self->workers_.empty()) {
            co_return false;
        }
        co_return co_await self->workers_.front()->isReady();
    }(this));
}

asio::awaitable<void> InferenceQueue::stopWorkers() {
    return onActor([](InferenceQueue* self) -> asio::awaitable<void> {
        for (InferenceWorker* worker : self->workers_) {
            co_await worker->stop();
        }
        for (auto& [type, task] : self->demandTasks_) {
            self->cancelDemandTask(*task);
        }
        self->demandTasks_.clear();
        self->producers_.clear();
        log("[InferenceQueue] All workers stopped");
    }(this));
}

void InferenceQueue::terminateWorkersSync() {
    ending_ = true;  // first: a job picked from now on must not meet, or restart, a signalled worker
    for (InferenceWorker* worker : workers_) {
        worker->terminateSync();
    }
}

asio::awaitable<void> InferenceQueue::ensureWorkerHealthy() {
    if (workers_.empty()) {
        co_return;
    }
    InferenceWorker& worker = *workers_.front();
    if (co_await worker.isReady()) {
        std::string pingError;
        try {
            co_await worker.ping();  // its answer does not matter: it answered
            workerFailureCount_ = 0;
            co_return;
        } catch (const std::exception& error) {
            pingError = error.what();
        }
        log("[InferenceQueue] Ping failed despite isReady=true: " + pingError);
    } else if (lastStartAttemptAt_ && clock_.now() - *lastStartAttemptAt_ < kStartupGrace) {
        log("[InferenceQueue] Worker not ready but recently started — giving it time to load");
        co_return;
    }
    log("[InferenceQueue] Worker not healthy — attempting restart...");
    if (maxRestartAttempts_ == 0) {
        log("[InferenceQueue] FATAL: All restart attempts exhausted — circuit open");
        circuitOpen_ = true;
        co_return;
    }
    co_await worker.stop();
    co_await worker.start();
    lastStartAttemptAt_ = clock_.now();
    workerFailureCount_ = 0;
    log("[InferenceQueue] Worker restarted on attempt 1 — waiting for bridge to load");
}

}  // namespace orvalen::analysis
