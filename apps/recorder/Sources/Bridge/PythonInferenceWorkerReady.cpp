// PythonInferenceWorkerReady.cpp: the ready handshake of a launch. The child's output is read on
// its reader threads, which wait for the ready line (and check the model it names), or for the end
// of the output before it; the strand then connects to the bridge's socket, checking who listens.
#include "InferenceWorker.python.adapter.h"

#include "BridgeFailureReportFile.h"
#include "BridgeLogCopy.h"
#include "BridgeProtocol.h"
#include "BridgeSocket.h"
#include "PythonBridgeError.h"

#include <Foundation/Log.h>

#include <csignal>
#include <cstdio>

namespace orvalen::bridge {
namespace {

const char* const tag = "[PythonBridge]";

// "SIGBUS (signal 7)".
std::string signalText(int signal) {
    const char* name = ::sigabbrev_np(signal);
    return (name != nullptr ? "SIG" + std::string(name) : "an unknown signal") + " (signal " +
           std::to_string(signal) + ")";
}

// What the standard-output reader of one launch has seen.
struct ReadyReader {
    LineAssembler lines;
    bool readySeen = false;
};

}  // namespace

void PythonInferenceWorker::installReaders(std::uint64_t generation, BridgeLogs logs) {
    auto reader = std::make_shared<ReadyReader>();
    Subprocess* const bridgeProcess = process_.get();  // outlives its readers: its destructor joins them
    const auto exitStatusWait = timings_.exitStatusWait;
    std::weak_ptr<PythonInferenceWorker> weak = weak_from_this();
    const std::string expectedModel = modelId_;
    const auto post = [weak](auto makeWork) {
        if (auto self = weak.lock()) {
            asio::co_spawn(self->strand(), makeWork(*self),
                           [self](std::exception_ptr error) { LogUncaught{tag}(error); });
        }
    };
    // Standard output is drained for as long as the child writes it, so a chatty bridge never
    // blocks on a full pipe; only the first ready line matters.
    process_->startReaders({
        .onStdout =
            [=](std::string_view chunk) {
                logs.standardOutput->write(chunk);
                if (reader->readySeen) {
                    return;
                }
                for (const auto& line : reader->lines.append(chunk)) {
                    const auto ready = readReadyLine(line);
                    if (!ready) {
                        continue;
                    }
                    reader->readySeen = true;
                    std::optional<std::string> failure;
                    if (!ready->model) {
                        log("[PythonBridge] WARNING: Bridge ready but no model field in status");
                    } else if (*ready->model == expectedModel) {
                        log("[PythonBridge] Bridge reports loaded model: " + *ready->model);
                        log("[PythonBridge] ✅ Model verified: " + *ready->model);
                    } else {
                        log("[PythonBridge] Bridge reports loaded model: " + *ready->model);
                        log("[PythonBridge] ❌ MODEL MISMATCH: expected '" + expectedModel + "', got '" +
                            *ready->model + "'");
                        failure = "Model mismatch: expected CDN model, but bridge loaded " + *ready->model;
                    }
                    post([generation, failure](PythonInferenceWorker& adapter) {
                        return adapter.handleReadyLine(generation, failure);
                    });
                    return;
                }
            },
        .onStdoutEnd =
            [=] {
                if (reader->readySeen) {
                    return;
                }
                log("[PythonBridge] Bridge process exited before ready signal");
                std::string reason = "Bridge process exited before ready signal";
                // Its output ends as it exits, and its status follows within moments. A bridge that a
                // signal killed (a library cut short dies of SIGBUS where a missing page is touched) is
                // named so in the report.
                if (bridgeProcess->waitForExit(exitStatusWait)) {
                    if (const auto signal = bridgeProcess->terminationSignal()) {
                        log("[PythonBridge] The bridge was killed by " + signalText(*signal) +
                            " before its ready line");
                        reason += ": killed by " + signalText(*signal);
                    }
                }
                post([generation, reason](PythonInferenceWorker& adapter) {
                    return adapter.handleStartupFailure(generation, reason);
                });
            },
        .onStderr =
            [stderrLog = logs.standardError](std::string_view chunk) {
                std::fwrite(chunk.data(), 1, chunk.size(), stderr);
                std::fflush(stderr);
                stderrLog->write(chunk);
            },
    });
}

asio::awaitable<void> PythonInferenceWorker::handleReadyLine(std::uint64_t generation,
                                                             std::optional<std::string> failure) {
    if (generation != generation_ || !process_) {
        co_return;  // an earlier launch, or one stopped meanwhile
    }
    if (failure) {
        co_await handleStartupFailure(generation, std::move(*failure));
    } else {
        co_await handleStartupSuccess(generation);
    }
}

asio::awaitable<void> PythonInferenceWorker::handleStartupSuccess(std::uint64_t generation) {
    std::optional<std::string> failure;
    try {
        co_await connectSocket(generation);
    } catch (const PythonBridgeError& error) {
        failure = error.description();
    }
    if (generation != generation_ || !process_) {
        closeSocket();  // stopped or relaunched while connecting
        co_return;
    }
    if (failure) {
        log("[PythonBridge] Socket connect failed after ready signal: " + *failure);
        co_await handleStartupFailure(generation, "Socket connect failed: " + *failure);
        co_return;
    }
    ready_ = true;
    setState(BridgeState::idle, std::nullopt);
    clearBridgeFailureReport(environment_);
    log("[PythonBridge] Ready. Socket connected at " + socketPath_);
}

asio::awaitable<void> PythonInferenceWorker::connectSocket(std::uint64_t generation) {
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const int fd = connectUnixSocket(socketPath_);
        if (fd >= 0) {
            try {
                checkSocketPeer(fd, process_ ? process_->pid() : 0, socketPath_);
            } catch (...) {
                ::close(fd);
                throw;
            }
            socket_.emplace(strand_, asio::local::stream_protocol(), fd);
            log("[PythonBridge] Socket connected (fd=" + std::to_string(fd) + ")");
            co_return;
        }
        log("[PythonBridge] Socket connect attempt " + std::to_string(attempt) +
            "/5 failed (errno=" + std::to_string(errno) + "), retrying...");
        asio::steady_timer pause(strand_, timings_.connectRetryDelay);
        co_await pause.async_wait(asio::use_awaitable);
        if (generation != generation_ || !process_) {
            throw PythonBridgeError::socketError("the bridge was stopped while connecting");
        }
    }
    throw PythonBridgeError::socketError("connect() failed after 5 attempts");
}
}  // namespace orvalen::bridge
