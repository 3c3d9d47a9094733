// InferenceWorker.python.adapter.cpp: launch, ready line, socket, requests and teardown of the model
// bridge.
#include "InferenceWorker.python.adapter.h"

#include "BridgeFailureReportFile.h"
#include "BridgeLaunch.h"
#include "BridgeLaunchExperimentConfig.h"
#include "BridgeProtocol.h"
#include "BridgeSocket.h"
#include "BridgeSocketPath.h"
#include "BridgeTemporaryFolder.h"
#include "PythonBridgeError.h"
#include <Setup/PythonSetup.h>

#include <Language/ResponseParser.h>
#include <Foundation/BoundedSetting.h>
#include <Foundation/Log.h>
#include <Foundation/SettingsTable.h>
#include <Foundation/Tracing.h>
#include <OrvalenFoundation/EnvironmentValue.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/IsoTime.h>
#include <OrvalenFoundation/PathExists.h>
#include <OrvalenFoundation/ResourceFolder.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace orvalen::bridge {
namespace {

const char* const tag = "[PythonBridge]";

// "SIGBUS (signal 7)".
std::string signalText(int signal) {
    const char* name = ::sigabbrev_np(signal);
    return (name != nullptr ? "SIG" + std::string(name) : "an unknown signal") + " (signal " +
           std::to_string(signal) + ")";
}

std::string boolText(bool value) {
    return value ? "true" : "false";
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A log copy of one of the child's streams; closed when the last reader lets go of it.
class LogCopy {
public:
    explicit LogCopy(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
    ~LogCopy() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LogCopy(const LogCopy&) = delete;
    LogCopy& operator=(const LogCopy&) = delete;
    void write(std::string_view bytes) const {
        while (fd_ >= 0 && !bytes.empty()) {
            const auto n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

private:
    int fd_;
};

// What the standard-output reader of one launch has seen.
struct ReadyReader {
    LineAssembler lines;
    bool readySeen = false;
};

std::chrono::steady_clock::duration timeoutDuration(double seconds) {
    constexpr double longest = 1e9;  // about 30 years: "never" in practice, and no overflow
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(seconds, longest)));
}

std::string wholeSecondsText(double seconds) {
    const double truncated = std::trunc(seconds);
    return std::to_string(std::isfinite(truncated) && std::fabs(truncated) < 9.2e18
                              ? static_cast<std::int64_t>(truncated)
                              : std::int64_t{0});
}

}  // namespace

std::shared_ptr<PythonBridgeVLMAdapter> PythonBridgeVLMAdapter::create(
    Executor executor, std::optional<std::string> localModelPath, const Environment& environment,
    const Clock& clock, PythonBridgeTimings timings, BridgeSchedulingPorts scheduling) {
    return std::shared_ptr<PythonBridgeVLMAdapter>(new PythonBridgeVLMAdapter(
        std::move(executor), std::move(localModelPath), environment, clock, timings, std::move(scheduling)));
}

PythonBridgeVLMAdapter::PythonBridgeVLMAdapter(Executor executor, std::optional<std::string> localModelPath,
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

PythonBridgeVLMAdapter::~PythonBridgeVLMAdapter() {
    {
        std::lock_guard lock(pidMutex_);
        pidChild_ = nullptr;
    }
    // Children still running are killed and reaped by their destructors.
}

// MARK: - State

void PythonBridgeVLMAdapter::setState(BridgeState state, std::optional<Clock::TimePoint> since,
                                      std::string method) {
    bridgeState_ = state;
    bridgeStateSince_ = since;
    bridgeMethod_ = std::move(method);
}

asio::awaitable<BridgeStateSnapshot> PythonBridgeVLMAdapter::currentBridgeState() {
    auto self = shared_from_this();
    co_return co_await onActor([](PythonBridgeVLMAdapter* adapter) -> asio::awaitable<BridgeStateSnapshot> {
        co_return BridgeStateSnapshot{adapter->bridgeState_, adapter->bridgeMethod_,
                                      adapter->bridgeStateSince_};
    }(this));
}

asio::awaitable<bool> PythonBridgeVLMAdapter::isReady() {
    auto self = shared_from_this();
    co_return co_await onActor(
        [](PythonBridgeVLMAdapter* adapter) -> asio::awaitable<bool> { co_return adapter->ready_; }(this));
}

std::int32_t PythonBridgeVLMAdapter::bridgePID() const {
    std::lock_guard lock(pidMutex_);
    return pidChild_ ? static_cast<std::int32_t>(pidChild_->pid()) : 0;
}

analysis::StartupFailedCallback PythonBridgeVLMAdapter::onStartupFailed() const {
    std::lock_guard lock(callbackMutex_);
    return onStartupFailed_;
}

void PythonBridgeVLMAdapter::setOnStartupFailed(analysis::StartupFailedCallback callback) {
    std::lock_guard lock(callbackMutex_);
    onStartupFailed_ = std::move(callback);
}

// MARK: - Launch

std::vector<std::string> PythonBridgeVLMAdapter::buildEnv(const std::vector<std::string>& base,
                                                          bool sanitize) const {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& entry : base) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string name = entry.substr(0, equals);
        const auto& stripped = BridgeLaunchExperimentConfig::envKeysToStrip();
        if (sanitize && std::find(stripped.begin(), stripped.end(), name) != stripped.end()) {
            continue;
        }
        entries.emplace_back(std::move(name), entry.substr(equals + 1));
    }
    const auto set = [&](const std::string& name, std::string value) {
        for (auto& [existing, existingValue] : entries) {
            if (existing == name) {
                existingValue = std::move(value);
                return;
            }
        }
        entries.emplace_back(name, std::move(value));
    };
    set(settings::kVlmModel.name, modelId_);
    set(settings::kVlmMaxTokens.name, std::to_string(maxTokens_));
    set("ORVALEN_MLX_SOCKET_PATH", replaceAll(socketPath_, "-vlm.sock", ".sock"));
    try {
        set("ORVALEN_MLX_LOG_FILE",
            (orvalenDataFolder(environment_) / "logs" / "mlx-bridge-recorder-vlm.log").string());
        set("TMPDIR", bridgeTemporaryFolder(environment_).string());
    } catch (const HomeFolderError&) {
        // No home folder: start() never launches, so this is for completeness only.
    }
    set("TQDM_DISABLE", "1");
    set("HF_HUB_DISABLE_PROGRESS_BARS", "1");
    set("PYTHONUNBUFFERED", "1");
    if (modelSource_ == "local CDN asset" || (modelId_.starts_with("/") && pathExists(modelId_))) {
        set("HF_HUB_OFFLINE", "1");
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : entries) {
        result.push_back(name + "=" + value);
    }
    return result;
}

asio::awaitable<void> PythonBridgeVLMAdapter::start() {
    auto self = shared_from_this();
    co_await onActor(startOnActor());
}

asio::awaitable<void> PythonBridgeVLMAdapter::startOnActor() {
    if (ready_) {
        co_return;
    }
    const auto startedAt = clock_.now();
    setState(BridgeState::loading, startedAt);
    const auto config = BridgeLaunchExperimentConfig::current(environment_);

    std::filesystem::path python;
    std::filesystem::path logsFolder;
    std::filesystem::path temporaryFolder;
    try {
        python = setup::PythonSetup::venvPythonPath(environment_);
        logsFolder = orvalenDataFolder(environment_) / "logs";
        temporaryFolder = bridgeTemporaryFolder(environment_);
    } catch (const HomeFolderError&) {
        log("[PythonBridge] Cannot resolve home folder — bridge not started");
        ready_ = false;
        setState(BridgeState::dead, startedAt);
        co_return;
    }

    log("[PythonBridge] Starting mlx_bridge.py (VLM mode)...");
    log("[PythonBridge] Python: " + python.string());
    log("[PythonBridge] Bridge: " + bridgePath_);
    log("[PythonBridge] Model source: " + modelSource_);
    log("[PythonBridge] Model: " + modelId_);
    if (modelId_.starts_with("/")) {
        log("[PythonBridge] Local path exists: " + boolText(pathExists(modelId_)));
        log("[PythonBridge] config.json exists: " +
            boolText(pathExists(std::filesystem::path(modelId_) / "config.json")));
    }
    log("[PythonBridge] Max tokens: " + std::to_string(maxTokens_));
    log("[PythonBridge] Launch experiments: resolveSymlinks=" + boolText(config.resolvePythonSymlinks) +
        " sanitizeEnv=" + boolText(config.sanitizeEnv) +
        " qos=" + (config.launchQoS ? toString(*config.launchQoS) : std::string("default")));

    if (auto problem = socketPathProblem(socketPath_)) {
        // The bridge could not listen there: say so once, as a failed start-up, instead of launching it.
        log("[PythonBridge] Cannot use the bridge socket: " + *problem +
            " (ORVALEN_MLX_RECORDER_SOCKET names another)");
        co_await handleStartupFailure(generation_, "Cannot use the bridge socket: " + *problem);
        co_return;
    }
    if (!removeOwnStaleSocket(socketPath_)) {
        log("[PythonBridge] Leaving " + socketPath_ + " in place: it is not a socket of this user");
    }

    auto interpreter = python;
    if (config.resolvePythonSymlinks) {
        std::error_code error;
        auto resolved = std::filesystem::canonical(python, error);
        if (!error) {
            interpreter = std::move(resolved);
        }
    }
    const SchedulingGroup recorderGroup = scheduling_.recorderGroup();
    const auto launch =
        bridgeLaunch(interpreter, bridgePath_, buildEnv(currentEnvironmentEntries(), config.sanitizeEnv),
                     config.launchQoS, recorderGroup);

    std::error_code ignored;
    std::filesystem::create_directories(logsFolder, ignored);
    std::filesystem::remove(logsFolder / "mlx-bridge-recorder-vlm.log", ignored);
    std::filesystem::remove(logsFolder / "mlx-bridge-recorder-vlm-stdout.log", ignored);
    auto stderrLog = std::make_shared<LogCopy>(logsFolder / "mlx-bridge-recorder-vlm.log");
    auto stdoutLog = std::make_shared<LogCopy>(logsFolder / "mlx-bridge-recorder-vlm-stdout.log");
    try {
        preparePrivateFolder(temporaryFolder);
    } catch (const std::exception& error) {
        // The bridge checks its TMPDIR too and compiles into a private folder of its own instead.
        log("[PythonBridge] Cannot prepare the bridge's private temporary folder: " +
            std::string(error.what()));
    }

    const bool pythonExists = pathExists(interpreter);
    const bool pythonExecutable = ::access(interpreter.c_str(), X_OK) == 0;
    const bool bridgeExists = pathExists(bridgePath_);
    log("[PythonBridge] Spawn preflight: pythonExists=" + boolText(pythonExists) +
        " pythonExecutable=" + boolText(pythonExecutable) + " bridgeExists=" + boolText(bridgeExists));

    std::unique_ptr<Subprocess> child;
    try {
        child = Subprocess::spawn(launch);
    } catch (const std::system_error& error) {
        log("[PythonBridge] Failed to spawn bridge process: " + error.code().message() +
            " python=" + interpreter.string() + " pythonExists=" + boolText(pythonExists) +
            " pythonExecutable=" + boolText(pythonExecutable) + " bridge=" + bridgePath_ +
            " bridgeExists=" + boolText(bridgeExists));
        ready_ = false;
        setState(BridgeState::dead, startedAt);
        co_return;
    }
    const auto generation = ++generation_;
    process_ = std::move(child);
    {
        std::lock_guard lock(pidMutex_);
        pidChild_ = process_.get();
        endAsked_ = false;
    }
    log("[PythonBridge] Python PID: " + std::to_string(process_->pid()));
    logSchedulingGroup(
        placeBridge(process_->pid(), config.launchQoS, recorderGroup, scheduling_.serviceManager));
    log("[PythonBridge] Bridge process spawned — waiting for ready signal in background...");

    auto reader = std::make_shared<ReadyReader>();
    Subprocess* const bridgeProcess = process_.get();  // outlives its readers: its destructor joins them
    const auto exitStatusWait = timings_.exitStatusWait;
    std::weak_ptr<PythonBridgeVLMAdapter> weak = weak_from_this();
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
                stdoutLog->write(chunk);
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
                    post([generation, failure](PythonBridgeVLMAdapter& adapter) {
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
                post([generation, reason](PythonBridgeVLMAdapter& adapter) {
                    return adapter.handleStartupFailure(generation, reason);
                });
            },
        .onStderr =
            [stderrLog](std::string_view chunk) {
                std::fwrite(chunk.data(), 1, chunk.size(), stderr);
                std::fflush(stderr);
                stderrLog->write(chunk);
            },
    });
}

void PythonBridgeVLMAdapter::logSchedulingGroup(const BridgeGroupOutcome& outcome) {
    log("[PythonBridge] Scheduling group: " + outcome.placement);
    if (outcome.mayTake && outcome.mayTake != saidWhatItMayTake_) {
        log("[PythonBridge] " + *outcome.mayTake);
        saidWhatItMayTake_ = outcome.mayTake;
    }
}

asio::awaitable<void> PythonBridgeVLMAdapter::handleReadyLine(std::uint64_t generation,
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

asio::awaitable<void> PythonBridgeVLMAdapter::handleStartupSuccess(std::uint64_t generation) {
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

asio::awaitable<void> PythonBridgeVLMAdapter::connectSocket(std::uint64_t generation) {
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

void PythonBridgeVLMAdapter::persistStartupFailure(const std::string& reason) {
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

asio::awaitable<void> PythonBridgeVLMAdapter::handleStartupFailure(std::uint64_t generation,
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

void PythonBridgeVLMAdapter::closeSocket() {
    if (socket_) {
        std::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
    }
}

void PythonBridgeVLMAdapter::retireProcess() {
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

asio::awaitable<void> PythonBridgeVLMAdapter::stop() {
    auto self = shared_from_this();
    co_await onActor(stopOnActor());
}

asio::awaitable<void> PythonBridgeVLMAdapter::stopOnActor() {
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

void PythonBridgeVLMAdapter::terminateSync() {
    std::lock_guard lock(pidMutex_);
    if (pidChild_) {
        endAsked_ = true;  // before the bridge can end a request in flight
    }
    if (pidChild_ && pidChild_->pid() >= 1 && pidChild_->signal(SIGTERM)) {
        log("[PythonBridge] terminateSync: sent SIGTERM to PID " + std::to_string(pidChild_->pid()));
    }
}

// MARK: - Requests

asio::awaitable<std::vector<store::FrameDescription>> PythonBridgeVLMAdapter::analyzeFrames(
    std::vector<store::DbFrame> frames) {
    auto self = shared_from_this();
    co_return co_await onActor(
        [](PythonBridgeVLMAdapter* adapter,
           std::vector<store::DbFrame> frames) -> asio::awaitable<std::vector<store::FrameDescription>> {
            if (!adapter->ready_) {
                throw PythonBridgeError::notStarted();
            }
            if (frames.empty()) {
                co_return std::vector<store::FrameDescription>{};
            }
            const auto id = ++adapter->requestId_;
            std::pair<std::string, std::optional<store::VLMStats>> reply;
            try {
                reply = co_await adapter->sendAndReceive(vlmInferRequest(id, frames, adapter->maxTokens_),
                                                         "vlm_infer", id);
            } catch (const PythonBridgeError& error) {
                if (error.bridgeIsGone()) {
                    adapter->ready_ = false;
                }
                throw;
            }
            auto stats = std::move(reply.second);
            if (stats) {
                stats->batchSize = static_cast<std::int64_t>(frames.size());
            }
            auto descriptions = language::ResponseParser::parseInterleavedOutput(reply.first);
            for (auto& description : descriptions) {
                description.vlmStats = stats;
            }
            co_return descriptions;
        }(this, std::move(frames)));
}

asio::awaitable<std::string> PythonBridgeVLMAdapter::generateText(std::string prompt, int maxTokens) {
    auto self = shared_from_this();
    co_return co_await onActor([](PythonBridgeVLMAdapter* adapter, std::string prompt,
                                  int maxTokens) -> asio::awaitable<std::string> {
        if (!adapter->ready_) {
            throw PythonBridgeError::notStarted();
        }
        const auto id = ++adapter->requestId_;
        try {
            auto reply =
                co_await adapter->sendAndReceive(textInferRequest(id, prompt, maxTokens), "text_infer", id);
            co_return std::move(reply.first);
        } catch (const PythonBridgeError& error) {
            if (error.bridgeIsGone()) {
                adapter->ready_ = false;
            }
            throw;
        }
    }(this, std::move(prompt), maxTokens));
}

asio::awaitable<bool> PythonBridgeVLMAdapter::ping() {
    auto self = shared_from_this();
    co_return co_await onActor([](PythonBridgeVLMAdapter* adapter) -> asio::awaitable<bool> {
        if (!adapter->ready_) {
            co_return false;
        }
        const auto id = ++adapter->requestId_;
        co_await adapter->sendAndReceive(pingRequest(id), "ping", id);
        co_return true;
    }(this));
}

asio::awaitable<std::pair<std::string, std::optional<store::VLMStats>>>
PythonBridgeVLMAdapter::sendAndReceive(nlohmann::json request, std::string method, std::int64_t id) {
    setState(BridgeState::generating, clock_.now(), method);
    std::exception_ptr failure;
    std::pair<std::string, std::optional<store::VLMStats>> reply;
    try {
        reply = co_await readReplyAfterSending(std::move(request), id);
    } catch (...) {
        failure = std::current_exception();
    }
    setState(BridgeState::idle, std::nullopt);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return reply;
}

// The reply time-out, counted only while the bridge can run. The model's work is idle-class by
// default (BridgeLaunchExperimentConfig.h): while the person's programs keep every processor busy the
// bridge gets almost none, and a batch that needs minutes of arithmetic would time out, count a
// failed try for its frames and get the bridge restarted, for having made way. So the time-out is
// counted in slices, and a slice in which the bridge's threads waited for a processor longer than
// they ran (and for more than a quarter of the slice, summed over its threads), or in which the bridge
// was ready to run at both ends yet ran for less than a quarter of it, does not count. A bridge that
// hangs still times out, asleep or spinning on a processor it gets; one whose times cannot be read is timed
// by the clock alone. On the strand.
struct PythonBridgeVLMAdapter::ReplyDeadline {
    ReplyDeadline(const Strand& strand, std::chrono::steady_clock::duration timeout)
        : timer(strand), left(timeout) {}
    asio::steady_timer timer;
    std::chrono::steady_clock::duration left;  // of the time-out, still to count
    std::optional<ProcessorTimes> last;        // the bridge's times when the slice began
    bool active = true;
    bool expired = false;
    bool saidHeldBack = false;
};

void PythonBridgeVLMAdapter::armReplyDeadline(std::shared_ptr<ReplyDeadline> deadline, pid_t bridge) {
    const auto slice = std::min<std::chrono::steady_clock::duration>(deadline->left, timings_.replySlice);
    deadline->timer.expires_after(slice);
    deadline->timer.async_wait([self = shared_from_this(), deadline, bridge,
                                slice](std::error_code timerError) {
        if (timerError || !deadline->active) {
            return;
        }
        const auto now = bridge > 0 ? self->timings_.processorTimes(bridge) : std::nullopt;
        bool heldBack = false;
        if (deadline->last && now) {
            // Waiting counts in earnest only beyond a quarter of the slice: a bridge that sleeps
            // waits a few microseconds whenever it wakes, and runs even less. A bridge that other
            // programs keep waiting longer than a slice shows no wait yet (the kernel adds it when the
            // bridge runs at last): it was ready to run at both ends and ran for less than a quarter.
            const ProcessorTimes between = processorTimeBetween(*deadline->last, *now);
            const auto waited = between.waiting;
            const auto ran = between.running;
            const bool waitsStill = deadline->last->runnable && now->runnable && ran * 4 < slice;
            heldBack = (waited > ran && waited * 4 > slice) || waitsStill;
        }
        deadline->last = now;
        if (!heldBack) {
            deadline->left -= slice;
        } else if (!deadline->saidHeldBack) {
            deadline->saidHeldBack = true;
            log("[PythonBridge] The bridge waits for a processor (other programs keep them busy); its reply "
                "time-out counts only the time it can run");
        }
        if (deadline->left <= std::chrono::steady_clock::duration::zero()) {
            deadline->expired = true;
            if (self->socket_) {
                std::error_code ignored;
                self->socket_->cancel(ignored);
            }
            return;
        }
        self->armReplyDeadline(deadline, bridge);
    });
}

PythonBridgeError PythonBridgeVLMAdapter::goneUnderRequest() const {
    std::lock_guard lock(pidMutex_);
    return endAsked_ ? PythonBridgeError::stopped() : PythonBridgeError::bridgeDiedDuringRequest();
}

asio::awaitable<std::pair<std::string, std::optional<store::VLMStats>>>
PythonBridgeVLMAdapter::readReplyAfterSending(nlohmann::json request, std::int64_t id) {
    if (!socket_) {
        throw PythonBridgeError::notStarted();
    }
    const auto line = encodeRequestLine(request);
    std::error_code error;
    co_await asio::async_write(*socket_, asio::buffer(line),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        throw goneUnderRequest();  // the bridge has gone away
    }
    const auto timedOut = [this] {
        log("[PythonBridge] Inference timed out after " + wholeSecondsText(inferenceTimeout_) + "s");
        return PythonBridgeError::inferenceTimeout(inferenceTimeout_);
    };
    if (inferenceTimeout_ <= 0) {
        throw timedOut();
    }
    // The deadline cancels the read; `active` keeps a late timer from touching the next request.
    auto deadline = std::make_shared<ReplyDeadline>(strand_, timeoutDuration(inferenceTimeout_));
    const pid_t bridge = bridgePID();
    deadline->last = bridge > 0 ? timings_.processorTimes(bridge) : std::nullopt;
    armReplyDeadline(deadline, bridge);
    struct Deactivate {
        std::shared_ptr<ReplyDeadline> deadline;
        ~Deactivate() {
            deadline->active = false;
            deadline->timer.cancel();
        }
    } deactivate{deadline};

    LineAssembler lines;
    std::array<char, 65536> buffer;
    for (;;) {
        if (!socket_) {
            throw goneUnderRequest();
        }
        const auto got = co_await socket_->async_read_some(asio::buffer(buffer),
                                                           asio::redirect_error(asio::use_awaitable, error));
        if (deadline->expired) {
            throw timedOut();
        }
        if (error || got == 0) {
            throw goneUnderRequest();
        }
        for (const auto& replyLine : lines.append(std::string_view(buffer.data(), got))) {
            auto reply = readReplyLine(replyLine, id, modelId_);
            if (!reply) {
                continue;
            }
            if (auto* failed = std::get_if<ErrorReply>(&*reply)) {
                throw PythonBridgeError::inferenceError(failed->reason);
            }
            auto& final = std::get<FinalReply>(*reply);
            co_return std::make_pair(std::move(final.text), std::move(final.stats));
        }
    }
}

}  // namespace orvalen::bridge
