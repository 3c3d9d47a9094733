// InferenceWorker.python.adapter.cpp: PythonInferenceWorker's construction, state and stop. Its
// launch (PythonInferenceWorkerLaunch.cpp), ready handshake (PythonInferenceWorkerReady.cpp),
// requests (PythonInferenceWorkerRequests.cpp) and failure reports
// (PythonInferenceWorkerFailures.cpp) have files of their own.
#include "InferenceWorker.python.adapter.h"

#include "BridgeSocket.h"
#include "BridgeSocketPath.h"

#include <Foundation/Log.h>
#include <Foundation/SettingsTable.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/PathExists.h>
#include <OrvalenFoundation/ResourceFolder.h>

#include <csignal>
#include <stdexcept>

namespace orvalen::bridge {

std::shared_ptr<PythonInferenceWorker> PythonInferenceWorker::create(
    Executor executor, std::optional<std::string> localModelPath, const Environment& environment,
    const Clock& clock, PythonBridgeTimings timings, BridgeSchedulingPorts scheduling) {
    return std::shared_ptr<PythonInferenceWorker>(new PythonInferenceWorker(
        std::move(executor), std::move(localModelPath), environment, clock, timings, std::move(scheduling)));
}

PythonInferenceWorker::PythonInferenceWorker(Executor executor, std::optional<std::string> localModelPath,
                                             const Environment& environment, const Clock& clock,
                                             PythonBridgeTimings timings, BridgeSchedulingPorts scheduling)
    : Actor(std::move(executor)),
      environment_(environment),
      clock_(clock),
      timings_(timings),
      scheduling_(std::move(scheduling)) {
    try {
        socketPath_ = bridgeSocketPath(environment);
    } catch (const HomeFolderError&) {
        // start() reports the missing home folder and launches nothing.
    }
    if (auto path = settings::read(environment, settings::kBridgePath)) {
        bridgePath_ = *path;
    } else if (const auto bundled = resourceFolder() / "mlx_bridge.py"; pathExists(bundled)) {
        bridgePath_ = bundled.string();
    } else {
        try {
            bridgePath_ = (orvalenDataFolder(environment) / "scripts" / "mlx_bridge.py").string();
        } catch (const HomeFolderError&) {
            // start() reports the missing home folder and launches nothing.
        }
    }
    if (auto model = settings::read(environment, settings::kVlmModel)) {
        modelId_ = *model;
        modelSource_ = "environment override";
    } else if (localModelPath && !localModelPath->empty()) {
        modelId_ = *localModelPath;
        modelSource_ = "local CDN asset";
    } else {
        log("[PythonBridge] FATAL: No model path provided. Cannot start inference.");
        throw std::logic_error(
            "No local VLM model path provided. The bootstrapper must resolve a CDN model before starting "
            "inference.");
    }
    maxTokens_ = settings::read(environment, settings::kVlmMaxTokens);
    inferenceTimeout_ = settings::read(environment, settings::kVlmTimeout);
}

PythonInferenceWorker::~PythonInferenceWorker() {
    {
        std::lock_guard lock(pidMutex_);
        pidChild_ = nullptr;
    }
    // Children still running are killed and reaped by their destructors.
}

// MARK: - State

void PythonInferenceWorker::setState(BridgeState state, std::optional<Clock::TimePoint> since,
                                     std::string method) {
    bridgeState_ = state;
    bridgeStateSince_ = since;
    bridgeMethod_ = std::move(method);
}

asio::awaitable<BridgeStateSnapshot> PythonInferenceWorker::currentBridgeState() {
    auto self = shared_from_this();
    co_return co_await onActor([](PythonInferenceWorker* adapter) -> asio::awaitable<BridgeStateSnapshot> {
        co_return BridgeStateSnapshot{adapter->bridgeState_, adapter->bridgeMethod_,
                                      adapter->bridgeStateSince_};
    }(this));
}

asio::awaitable<bool> PythonInferenceWorker::isReady() {
    auto self = shared_from_this();
    co_return co_await onActor(
        [](PythonInferenceWorker* adapter) -> asio::awaitable<bool> { co_return adapter->ready_; }(this));
}

std::int32_t PythonInferenceWorker::bridgePID() const {
    std::lock_guard lock(pidMutex_);
    return pidChild_ ? static_cast<std::int32_t>(pidChild_->pid()) : 0;
}

analysis::StartupFailedCallback PythonInferenceWorker::onStartupFailed() const {
    std::lock_guard lock(callbackMutex_);
    return onStartupFailed_;
}

void PythonInferenceWorker::setOnStartupFailed(analysis::StartupFailedCallback callback) {
    std::lock_guard lock(callbackMutex_);
    onStartupFailed_ = std::move(callback);
}

asio::awaitable<void> PythonInferenceWorker::start() {
    auto self = shared_from_this();
    co_await onActor(startOnActor());
}

void PythonInferenceWorker::closeSocket() {
    if (socket_) {
        std::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
    }
}

void PythonInferenceWorker::retireProcess() {
    {
        std::lock_guard lock(pidMutex_);
        pidChild_ = nullptr;
    }
    // Children reaped since the last time are let go of now; their threads have ended.
    std::erase_if(retired_, [](const std::unique_ptr<Subprocess>& child) { return child->hasExited(); });
    if (process_) {
        process_->terminate(timings_.stopGrace);
        retired_.push_back(std::move(process_));
    }
}

// MARK: - Stop

asio::awaitable<void> PythonInferenceWorker::stop() {
    auto self = shared_from_this();
    co_await onActor(stopOnActor());
}

asio::awaitable<void> PythonInferenceWorker::stopOnActor() {
    log("[PythonBridge] Shutting down...");
    {
        std::lock_guard lock(pidMutex_);
        endAsked_ = true;  // before the socket closes under a request in flight
    }
    ready_ = false;
    setState(BridgeState::dead, clock_.now());
    closeSocket();
    if (process_) {
        auto child = std::shared_ptr<Subprocess>(std::move(process_));
        child->signal(SIGTERM);
        auto timer = std::make_shared<asio::steady_timer>(strand_, timings_.stopGrace);
        child->onExit([timer, strand = strand_] { asio::post(strand, [timer] { timer->cancel(); }); });
        std::error_code ignored;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (!child->hasExited()) {
            log("[PythonBridge] Process did not exit after 5s SIGTERM — sending SIGKILL");
            child->signal(SIGKILL);
        }
        {
            std::lock_guard lock(pidMutex_);
            pidChild_ = nullptr;
        }
        child.reset();  // reaps and joins the readers
    }
    {
        std::lock_guard lock(pidMutex_);
        pidChild_ = nullptr;
    }
    removeOwnStaleSocket(socketPath_);
}

void PythonInferenceWorker::terminateSync() {
    std::lock_guard lock(pidMutex_);
    if (pidChild_) {
        endAsked_ = true;  // before the bridge can end a request in flight
    }
    if (pidChild_ && pidChild_->pid() >= 1 && pidChild_->signal(SIGTERM)) {
        log("[PythonBridge] terminateSync: sent SIGTERM to PID " + std::to_string(pidChild_->pid()));
    }
}
}  // namespace orvalen::bridge
