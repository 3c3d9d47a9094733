// InferenceWorker.python.adapter.h: PythonInferenceWorker, the recorder's model worker. It runs the
// vision-language model in a child process, the bridge script mlx_bridge.py, launched with the
// managed interpreter in VLM mode: it waits for the bridge's ready line, connects to its Unix socket
// (checking who listens there), and then sends one request line and reads one reply per job.
//
// An actor: its state lives on its strand. The child's output is read on background threads that
// reach the adapter only by spawning work on its strand, holding it weakly, and tagged with the
// launch they belong to, so a reader of an earlier launch never touches a newer one. The process
// handle sits behind its own lock so that bridgePID() and terminateSync() work from any thread.
//
// One class over five files, one for each part: construction, state and stop here; the launch, the
// ready handshake, the requests and the failure reports in PythonInferenceWorker<Part>.cpp.
#pragma once

#include <Analysis/InferenceWorker.port.h>
#include <Bridge/BridgeSchedulingGroup.h>
#include <Bridge/BridgeLaunchExperimentConfig.h>
#include <Bridge/BridgeStateSnapshot.h>
#include <Bridge/PythonBridgeError.h>
#include <Foundation/Actor.h>
#include <Foundation/SettingsTable.h>
#include <Foundation/ProcessorTimes.h>
#include <Foundation/Subprocess.h>
#include <OrvalenFoundation/Clock.h>
#include <OrvalenFoundation/Environment.h>
#include <Store/FrameStore.port.h>
#include <Store/ObservationStore.port.h>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalen::bridge {

class BridgeLogCopy;

// Waits that tests shorten; the defaults are the recorder's.
struct PythonBridgeTimings {
    std::chrono::milliseconds connectRetryDelay{500};
    std::chrono::milliseconds stopGrace{5000};
    // How long a bridge whose output ended before its ready line is given to exit, so that the
    // failure report can say which signal killed it.
    std::chrono::milliseconds exitStatusWait{1000};
    // The reply time-out is counted in slices of this length; a slice in which the bridge's threads
    // waited in earnest for a processor, longer than they ran, does not count (ReplyDeadline, .cpp).
    std::chrono::milliseconds replySlice{5000};
    // How the bridge's processor times are read; tests play a bridge that other programs hold back.
    std::function<std::optional<ProcessorTimes>(pid_t)> processorTimes = processorTimesOf;
};

class PythonInferenceWorker final : public analysis::InferenceWorker,
                                    public Actor,
                                    public std::enable_shared_from_this<PythonInferenceWorker> {
public:
    // ORVALEN_VLM_MAX_TOKENS and ORVALEN_VLM_TIMEOUT, rows of the settings table.
    static constexpr std::int64_t kDefaultMaxTokens = settings::kVlmMaxTokens.defaultValue;
    static constexpr IntegerRange kMaxTokensRange = settings::kVlmMaxTokens.range;
    static constexpr double kDefaultTimeoutSeconds = settings::kVlmTimeout.defaultValue;
    static constexpr NumberRange kTimeoutSecondsRange = settings::kVlmTimeout.range;

    // Reads its settings from the environment now. Without ORVALEN_VLM_MODEL and without a model
    // folder it logs the fatal line and throws std::logic_error: the creator always passes one.
    // `scheduling`: how each start finds the recorder's scheduling group and whom it asks for a scope
    // of the bridge's own (BridgeSchedulingGroup.h).
    static std::shared_ptr<PythonInferenceWorker> create(
        Executor executor, std::optional<std::string> localModelPath,
        const Environment& environment = processEnvironment(), const Clock& clock = systemClock(),
        PythonBridgeTimings timings = {}, BridgeSchedulingPorts scheduling = {});
    ~PythonInferenceWorker() override;

    // InferenceWorker
    asio::awaitable<bool> isReady() override;
    analysis::StartupFailedCallback onStartupFailed() const override;
    void setOnStartupFailed(analysis::StartupFailedCallback callback) override;
    asio::awaitable<void> start() override;
    asio::awaitable<void> stop() override;
    asio::awaitable<bool> ping() override;
    void terminateSync() override;
    asio::awaitable<std::vector<store::FrameDescription>> analyzeFrames(
        std::vector<store::DbFrame> frames) override;
    asio::awaitable<std::string> generateText(std::string prompt, int maxTokens) override;

    asio::awaitable<BridgeStateSnapshot> currentBridgeState();
    // The bridge's process id, 0 when none runs. Any thread.
    std::int32_t bridgePID() const;

    // Settings, fixed at creation.
    const std::string& socketPath() const { return socketPath_; }
    const std::string& bridgePath() const { return bridgePath_; }
    const std::string& modelId() const { return modelId_; }
    const std::string& modelSource() const { return modelSource_; }
    std::int64_t maxTokens() const { return maxTokens_; }
    double inferenceTimeout() const { return inferenceTimeout_; }

    // The child's environment for this adapter, built from `base` ("NAME=value" entries).
    std::vector<std::string> buildEnv(const std::vector<std::string>& base, bool sanitize) const;

private:
    PythonInferenceWorker(Executor executor, std::optional<std::string> localModelPath,
                          const Environment& environment, const Clock& clock, PythonBridgeTimings timings,
                          BridgeSchedulingPorts scheduling);

    // The launch (PythonInferenceWorkerLaunch.cpp).
    struct LaunchFolders {
        std::filesystem::path python;     // the managed interpreter
        std::filesystem::path logs;       // the bridge's log copies
        std::filesystem::path temporary;  // its private TMPDIR
    };
    struct BridgeLogs {
        std::shared_ptr<BridgeLogCopy> standardOutput;
        std::shared_ptr<BridgeLogCopy> standardError;
    };
    asio::awaitable<void> startOnActor();
    // None, logged, without a home folder.
    std::optional<LaunchFolders> launchFolders() const;
    void logLaunch(const std::filesystem::path& python, const BridgeLaunchExperimentConfig& config) const;
    // False, after reporting a failed start-up, when the bridge could not listen on the socket's path.
    asio::awaitable<bool> socketIsUsable();
    static std::filesystem::path interpreterFor(const std::filesystem::path& python,
                                                const BridgeLaunchExperimentConfig& config);
    // The log copies, new for each launch, and the private temporary folder.
    static BridgeLogs openLogs(const LaunchFolders& folders);
    // None, logged with what was found, when the child cannot be started.
    std::unique_ptr<Subprocess> spawnBridge(const Subprocess::Launch& launch,
                                            const std::filesystem::path& interpreter) const;
    void logSchedulingGroup(const BridgeGroupOutcome& outcome);

    // The ready handshake (PythonInferenceWorkerReady.cpp): the readers of launch `generation`,
    // the ready line, the socket's connection.
    void installReaders(std::uint64_t generation, BridgeLogs logs);
    asio::awaitable<void> handleReadyLine(std::uint64_t generation, std::optional<std::string> failure);
    asio::awaitable<void> handleStartupSuccess(std::uint64_t generation);
    asio::awaitable<void> connectSocket(std::uint64_t generation);

    // A failed launch (PythonInferenceWorkerFailures.cpp): the report, then the teardown.
    asio::awaitable<void> handleStartupFailure(std::uint64_t generation, std::string reason);
    void persistStartupFailure(const std::string& reason);

    // Stop (InferenceWorker.python.adapter.cpp).
    asio::awaitable<void> stopOnActor();
    void closeSocket();
    void retireProcess();

    // Requests (PythonInferenceWorkerRequests.cpp).
    asio::awaitable<std::pair<std::string, std::optional<store::VLMStats>>> sendAndReceive(
        nlohmann::json request, std::string method, std::int64_t id);
    asio::awaitable<std::pair<std::string, std::optional<store::VLMStats>>> readReplyAfterSending(
        nlohmann::json request, std::int64_t id);
    // What a request throws when its bridge went away under it: stopped when the recorder had asked
    // the bridge to end (stop(), terminateSync()), else died during the request.
    PythonBridgeError goneUnderRequest() const;
    struct ReplyDeadline;
    void armReplyDeadline(std::shared_ptr<ReplyDeadline> deadline, pid_t bridge);
    void setState(BridgeState state, std::optional<Clock::TimePoint> since, std::string method = "");

    const Environment& environment_;
    const Clock& clock_;
    const PythonBridgeTimings timings_;
    const BridgeSchedulingPorts scheduling_;
    std::string socketPath_;
    std::string bridgePath_;
    std::string modelId_;
    std::string modelSource_;
    std::int64_t maxTokens_ = kDefaultMaxTokens;
    double inferenceTimeout_ = kDefaultTimeoutSeconds;

    // strand
    std::unique_ptr<Subprocess> process_;
    std::vector<std::unique_ptr<Subprocess>> retired_;  // terminated, reaped in the background
    std::optional<asio::local::stream_protocol::socket> socket_;
    std::int64_t requestId_ = 0;
    bool ready_ = false;
    BridgeState bridgeState_ = BridgeState::idle;
    std::string bridgeMethod_;
    std::optional<Clock::TimePoint> bridgeStateSince_;
    std::uint64_t generation_ = 0;                  // the current launch; readers of older ones are ignored
    std::optional<std::string> saidWhatItMayTake_;  // said once per adapter, again only when it changes

    mutable std::mutex pidMutex_;
    Subprocess* pidChild_ = nullptr;  // guarded by pidMutex_; the running child, for any thread
    bool endAsked_ = false;           // guarded by pidMutex_; the recorder asked that child to end

    mutable std::mutex callbackMutex_;
    analysis::StartupFailedCallback onStartupFailed_;  // guarded by callbackMutex_
};

}  // namespace orvalen::bridge
