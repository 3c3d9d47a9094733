// PythonInferenceWorkerLaunch.cpp: the launch of the bridge: its environment, the folders and logs
// it needs, the socket's checks before it, the spawn and the scheduling group it goes into. What
// happens once it runs is the ready handshake's (PythonInferenceWorkerReady.cpp).
#include "InferenceWorker.python.adapter.h"

#include "BridgeLaunch.h"
#include "BridgeLaunchExperimentConfig.h"
#include "BridgeLogCopy.h"
#include "BridgeSocket.h"
#include "BridgeTemporaryFolder.h"
#include <Setup/PythonSetup.h>

#include <Foundation/Log.h>
#include <OrvalenFoundation/EnvironmentValue.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/PathExists.h>

#include <unistd.h>

namespace orvalen::bridge {
namespace {

std::string boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::vector<std::string> PythonInferenceWorker::buildEnv(const std::vector<std::string>& base,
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
    set("ORVALEN_MLX_SOCKET_PATH", socketPath_);  // the bridge listens where the recorder connects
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

asio::awaitable<void> PythonInferenceWorker::startOnActor() {
    if (ready_) {
        co_return;
    }
    const auto startedAt = clock_.now();
    setState(BridgeState::loading, startedAt);
    const auto config = BridgeLaunchExperimentConfig::current(environment_);
    const std::optional<LaunchFolders> folders = launchFolders();
    if (!folders) {
        ready_ = false;
        setState(BridgeState::dead, startedAt);
        co_return;
    }
    logLaunch(folders->python, config);
    if (!co_await socketIsUsable()) {
        co_return;
    }
    const std::filesystem::path interpreter = interpreterFor(folders->python, config);
    const SchedulingGroup recorderGroup = scheduling_.recorderGroup();
    const auto launch =
        bridgeLaunch(interpreter, bridgePath_, buildEnv(currentEnvironmentEntries(), config.sanitizeEnv),
                     config.launchQoS, recorderGroup);
    BridgeLogs logs = openLogs(*folders);
    std::unique_ptr<Subprocess> child = spawnBridge(launch, interpreter);
    if (!child) {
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
    installReaders(generation, std::move(logs));
}

std::optional<PythonInferenceWorker::LaunchFolders> PythonInferenceWorker::launchFolders() const {
    try {
        return LaunchFolders{setup::PythonSetup::venvPythonPath(environment_),
                             orvalenDataFolder(environment_) / "logs", bridgeTemporaryFolder(environment_)};
    } catch (const HomeFolderError&) {
        log("[PythonBridge] Cannot resolve home folder — bridge not started");
        return std::nullopt;
    }
}

void PythonInferenceWorker::logLaunch(const std::filesystem::path& python,
                                      const BridgeLaunchExperimentConfig& config) const {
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
}

asio::awaitable<bool> PythonInferenceWorker::socketIsUsable() {
    if (auto problem = socketPathProblem(socketPath_)) {
        // The bridge could not listen there: say so once, as a failed start-up, instead of launching it.
        log("[PythonBridge] Cannot use the bridge socket: " + *problem +
            " (ORVALEN_MLX_RECORDER_SOCKET names another)");
        co_await handleStartupFailure(generation_, "Cannot use the bridge socket: " + *problem);
        co_return false;
    }
    if (!removeOwnStaleSocket(socketPath_)) {
        log("[PythonBridge] Leaving " + socketPath_ + " in place: it is not a socket of this user");
    }
    co_return true;
}

std::filesystem::path PythonInferenceWorker::interpreterFor(const std::filesystem::path& python,
                                                            const BridgeLaunchExperimentConfig& config) {
    if (config.resolvePythonSymlinks) {
        std::error_code error;
        auto resolved = std::filesystem::canonical(python, error);
        if (!error) {
            return resolved;
        }
    }
    return python;
}

PythonInferenceWorker::BridgeLogs PythonInferenceWorker::openLogs(const LaunchFolders& folders) {
    std::error_code ignored;
    std::filesystem::create_directories(folders.logs, ignored);
    std::filesystem::remove(folders.logs / "mlx-bridge-recorder-vlm.log", ignored);
    std::filesystem::remove(folders.logs / "mlx-bridge-recorder-vlm-stdout.log", ignored);
    BridgeLogs logs{std::make_shared<BridgeLogCopy>(folders.logs / "mlx-bridge-recorder-vlm-stdout.log"),
                    std::make_shared<BridgeLogCopy>(folders.logs / "mlx-bridge-recorder-vlm.log")};
    try {
        preparePrivateFolder(folders.temporary);
    } catch (const std::exception& error) {
        // The bridge checks its TMPDIR too and compiles into a private folder of its own instead.
        log("[PythonBridge] Cannot prepare the bridge's private temporary folder: " +
            std::string(error.what()));
    }
    return logs;
}

std::unique_ptr<Subprocess> PythonInferenceWorker::spawnBridge(
    const Subprocess::Launch& launch, const std::filesystem::path& interpreter) const {
    const bool pythonExists = pathExists(interpreter);
    const bool pythonExecutable = ::access(interpreter.c_str(), X_OK) == 0;
    const bool bridgeExists = pathExists(bridgePath_);
    log("[PythonBridge] Spawn preflight: pythonExists=" + boolText(pythonExists) +
        " pythonExecutable=" + boolText(pythonExecutable) + " bridgeExists=" + boolText(bridgeExists));

    try {
        return Subprocess::spawn(launch);
    } catch (const std::system_error& error) {
        log("[PythonBridge] Failed to spawn bridge process: " + error.code().message() +
            " python=" + interpreter.string() + " pythonExists=" + boolText(pythonExists) +
            " pythonExecutable=" + boolText(pythonExecutable) + " bridge=" + bridgePath_ +
            " bridgeExists=" + boolText(bridgeExists));
        return nullptr;
    }
}

void PythonInferenceWorker::logSchedulingGroup(const BridgeGroupOutcome& outcome) {
    log("[PythonBridge] Scheduling group: " + outcome.placement);
    if (outcome.mayTake && outcome.mayTake != saidWhatItMayTake_) {
        log("[PythonBridge] " + *outcome.mayTake);
        saidWhatItMayTake_ = outcome.mayTake;
    }
}
}  // namespace orvalen::bridge
