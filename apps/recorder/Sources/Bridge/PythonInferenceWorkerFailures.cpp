// PythonInferenceWorkerFailures.cpp: a launch that failed: the failure report the console and
// `orvalen-query` read (bridge-failure.json), and the teardown that leaves the queue to retry.
#include "InferenceWorker.python.adapter.h"

#include "BridgeFailureReportFile.h"
#include "BridgeSocket.h"
#include <Setup/PythonSetup.h>

#include <Foundation/Log.h>
#include <Foundation/Tracing.h>
#include <OrvalenFoundation/IsoTime.h>

namespace orvalen::bridge {

void PythonInferenceWorker::persistStartupFailure(const std::string& reason) {
    try {
        const statusfiles::BridgeFailureReport report{
            formatIsoUtc(clock_.now()),
            setup::PythonSetup::venvPythonPath(environment_).string(),
            bridgePath_,
            modelId_,
            socketPath_,
            reason};
        writeBridgeFailureReport(report, environment_);
    } catch (const std::exception& error) {
        Tracer::fromEnvironment().debug("Bridge", std::string("failure report not written: ") + error.what());
    }
}

asio::awaitable<void> PythonInferenceWorker::handleStartupFailure(std::uint64_t generation,
                                                                  std::string reason) {
    if (generation != generation_) {
        co_return;  // a reader of an earlier launch
    }
    persistStartupFailure(reason);
    ready_ = false;
    setState(BridgeState::dead, clock_.now());
    closeSocket();
    retireProcess();
    removeOwnStaleSocket(socketPath_);
    log("[PythonBridge] Startup failed — InferenceQueue will retry with backoff");
    if (auto callback = onStartupFailed()) {
        co_await callback();
    }
}
}  // namespace orvalen::bridge
