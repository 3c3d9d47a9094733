// OrvalenRecorderDelegateAssets.cpp: the start-up's asset task and the inference start. The asset
// task makes the runtime assets and the managed Python environment present (through RuntimeSetup,
// holding the asset lock the whole time), picks the vision-language and GLiNER2 models for this
// computer and records the outcome. Analysis starts once both the asset task and the pipeline start
// have finished, whichever finishes last: the asset task's success calls
// startInferenceQueueIfNeeded(), which builds the analysis side only when the pipeline's stores are
// open, and a pipeline start that finds the outcome a success builds it itself.
//
// The asset task runs on the main actor; its two long calls do their work elsewhere, and progress
// texts reach the menu and the Trust Console through main-actor tasks.
#include "OrvalenRecorderDelegate.h"

#include <Foundation/CaughtFailure.h>
#include <Foundation/Log.h>
#include <Setup/BootstrapPolicy.h>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

namespace orvalen::app {
namespace {

constexpr const char* kGLiNERAssetID = "gliner-ner";

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// The error's fully qualified type, as a reader of the log looks it up in the code.
std::string qualifiedTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

// "<description> (type: <type>, description: <description>)". Our errors carry no separate
// failure reason or recovery suggestion, so those parts never appear.
std::string describeFailureWithType(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return std::string(error.what()) + " (type: " + qualifiedTypeName(typeid(error)) +
               ", description: " + error.what() + ")";
    } catch (...) {
        return "unknown error (type: unknown, description: unknown error)";
    }
}

}  // namespace

std::string runtimeFilesMissingText(const std::string& failure) {
    // The shipped manifest names a host that can never resolve: a build that scripts/run could not
    // give the files it makes (it was offline, or a source was down) has nothing to download.
    if (failure.find(kPlaceholderAssetHost) != std::string::npos) {
        return "This build has no runtime files to fetch: scripts/run could not make them (it could not "
               "reach their sources). Run scripts/run again when you are online.";
    }
    return "The runtime files could not be downloaded: " + failure;
}

asio::awaitable<void> OrvalenRecorderDelegate::runAssetTask() {
    const setup::AssetProgress progress =
        progressOnMainActor([this](const std::string& message) { forwardSetupProgress(message); });
    std::exception_ptr failure;
    bool assetsResolved = false;
    try {
        // Held until both calls have ended, so that a repair never removes what this run fills.
        std::optional<setup::AssetLock::Hold> hold = components_.assetLock().tryAcquire();
        if (!hold) {
            throw setup::AssetLockError("the runtime set-up is already running");
        }
        const setup::AssetMap assets =
            co_await runtimeSetup_->ensureAssets(*hold, progress, downloadsOnMainActor());
        log("[orvalen-recorder] Bootstrap assets resolved: " + joined(rememberAssets(assets)));
        assetsResolved = true;
        selectModels(assets);
        const std::filesystem::path python = co_await runtimeSetup_->ensureVenv(*hold, progress);
        log("[orvalen-recorder] Python ready: " + python.string());
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<std::string> unavailableReason;
    if (failure) {
        log("[orvalen-recorder] Bootstrap or Python setup failed: " + describeFailureWithType(failure));
        log("[orvalen-recorder] VLM analysis will not be available until assets are configured");
        // A repair of Python cannot help files that never arrived: the surfaces name the download.
        if (!assetsResolved) {
            unavailableReason = runtimeFilesMissingText(describeFailure(failure));
        }
    }
    startMainTask([this, succeeded = !failure, unavailableReason = std::move(unavailableReason)] {
        finishAssetTask(succeeded, unavailableReason);
    });
}

setup::AssetProgress OrvalenRecorderDelegate::progressOnMainActor(
    std::function<void(const std::string&)> apply) {
    // Made here, on the main thread: the fetches call it from their own threads.
    return [alive = std::weak_ptr<void>(lifetime_), &mainActor = platform_.mainActor,
            apply = std::move(apply)](const std::string& message) {
        mainActor.post([alive, apply, message] {
            if (alive.lock()) {
                apply(message);
            }
        });
    };
}

setup::DownloadProgressObserver OrvalenRecorderDelegate::downloadsOnMainActor() {
    return [alive = std::weak_ptr<void>(lifetime_), &mainActor = platform_.mainActor,
            this](const setup::DownloadProgress& progress) {
        mainActor.post([alive, this, progress] {
            if (alive.lock()) {
                trustCenterViewModel_->setRuntimeDownload(progress);
                mirror_.update([&progress](status::RecorderFacts& facts) {
                    facts.downloadProgress = setup::downloadProgressText(progress);
                });
            }
        });
    };
}

std::vector<std::string> OrvalenRecorderDelegate::rememberAssets(const setup::AssetMap& assets) {
    bootstrapAssetPaths_.clear();
    std::vector<std::string> ids;
    for (const auto& [id, folder] : assets) {
        bootstrapAssetPaths_[id] = folder.string();
        ids.push_back(id);  // the map keeps them sorted
    }
    return ids;
}

void OrvalenRecorderDelegate::forwardSetupProgress(const std::string& message) {
    setSetupProgress(message);
    setPythonStatus("installing...");
}

void OrvalenRecorderDelegate::selectModels(const setup::AssetMap& assets) {
    const std::int64_t ramGB = getHostRamGB();
    log("[orvalen-recorder] Host RAM: " + std::to_string(ramGB) + " GB");

    const auto selected = setup::ModelAssetPaths::selectedLocalVLMModelPath(
        assets, ramGB, setup::BootstrapPolicy::frameAnalysisCandidates());
    if (selected) {
        localVLMModelPath_ = selected->path.string();
        log("[orvalen-recorder] \u2705 Selected VLM model: " + selected->assetID + " at " +
            *localVLMModelPath_);
    } else {
        log("[orvalen-recorder] \u274C No CDN VLM model matched host RAM (" + std::to_string(ramGB) + " GB)");
        std::vector<std::string> modelIds;
        for (const auto& [id, folder] : assets) {
            if (id.find("vlm") != std::string::npos || id.find("qwen") != std::string::npos) {
                modelIds.push_back(id);
            }
        }
        log("[orvalen-recorder] Available model assets: " + joined(modelIds));
    }

    if (const auto gliner = setup::ModelAssetPaths::localGLiNERModelPath(assets)) {
        localGLiNERModelPath_ = gliner->string();
        log("[orvalen-recorder] \u2705 GLiNER model resolved: " + *localGLiNERModelPath_);
    } else {
        log("[orvalen-recorder] \u274C GLiNER model not found in CDN assets");
    }
}

void OrvalenRecorderDelegate::finishAssetTask(bool succeeded,
                                              const std::optional<std::string>& analysisUnavailableReason) {
    isInstallingPython_ = false;
    setSetupProgress("");
    mirror_.update([&](status::RecorderFacts& facts) {
        facts.runtime = succeeded ? status::RecorderFacts::Runtime::ready : status::RecorderFacts::Runtime::failed;
        facts.runtimeFilesMissing = analysisUnavailableReason;
    });
    setPythonStatus(succeeded ? "ready" : "error");
    if (!succeeded) {
        return;  // capture goes on without analysis, and every surface says why
    }
    asio::co_spawn(
        mainExecutor(),
        [this]() -> asio::awaitable<void> {
            if (analysis::InferenceQueue* queue = components_.inferenceQueue()) {
                co_await queue->resetCircuitBreaker();
            }
            co_await startInferenceQueueIfNeeded();
        },
        LogUncaught{"[orvalen-recorder]"});
}

asio::awaitable<void> OrvalenRecorderDelegate::startInferenceQueueIfNeeded() {
    if (components_.inferenceQueue() != nullptr || bootstrapOutcome() != BootstrapOutcome::success) {
        co_return;
    }
    if (components_.observationStore() == nullptr || components_.analyzerFrameStore() == nullptr) {
        log("[orvalen-recorder] Cannot start inference queue: stores not ready");
        co_return;
    }
    // A pipeline start under way opens the stores anew and, the outcome being a success now, builds
    // the analysis side itself; building it here too, over the stores it is closing, would start a
    // second bridge.
    if (isPipelineStartRunning_) {
        co_return;
    }
    const bool extracts = wantsEntityExtractor();
    const std::optional<std::string> model = chosenModel();
    if (!model) {
        log("[orvalen-recorder] \u274C ERROR: No local VLM model available. Inference will not start.");
        mirror_.update([](status::RecorderFacts& facts) { facts.noModel = true; });
        co_return;
    }
    log("[orvalen-recorder] Starting inference with CDN model: " + *model);
    co_await buildAnalysisSide(*model, extracts);
}

bool OrvalenRecorderDelegate::wantsEntityExtractor() {
    if (components_.entityStore() == nullptr) {
        return false;
    }
    if (!localGLiNERModelPath_) {
        log("[orvalen-recorder] WARNING: GLiNER model path missing \u2014 entity extraction disabled");
        return false;
    }
    return true;
}

std::optional<std::string> OrvalenRecorderDelegate::chosenModel() {
    if (const auto override = processEnvironment().get("ORVALEN_VLM_MODEL")) {
        log("[orvalen-recorder] ORVALEN_VLM_MODEL override active: " + *override);
        return *override;
    }
    return localVLMModelPath_;
}

asio::awaitable<void> OrvalenRecorderDelegate::buildAnalysisSide(std::string model, bool extractsEntities) {
    entities::GLiNEREntityExtractor* extractor =
        extractsEntities ? &components_.createEntityExtractor(*localGLiNERModelPath_) : nullptr;
    AnalysisSettings settings;
    settings.model = std::move(model);
    settings.maxRealtimeStreak = analysis::InferenceQueue::realtimeStreakSetting();
    settings.batchSize = analysis::FrameAnalyzer::batchSizeSetting(processEnvironment());
    settings.entityExtractor = extractor;
    // Stored before the first await: a second call meanwhile finds the queue and does nothing.
    analysis::InferenceQueue& queue = components_.buildAnalysis(std::move(settings));
    analysis::FrameAnalyzer& analyzer = *components_.analyzer();

    co_await queue.startWorkers();
    log("[orvalen-recorder] Inference queue started (bridge loading in background).");
    setPythonStatus("loading");

    if (extractor != nullptr && components_.entityStore() != nullptr) {
        asio::co_spawn(mainExecutor(), components_.createEntityBackfiller().run(),
                       LogUncaught{"[orvalen-recorder]"});
    }
    // Called on the analyzer's strand: only a main-actor task reads the delegate.
    analyzer.setOnBridgeDied([alive = std::weak_ptr<void>(lifetime_), &mainActor = platform_.mainActor,
                              this] {
        mainActor.post([alive, this] {
            if (alive.lock()) {
                asio::co_spawn(mainExecutor(), handleBridgeDied(), LogUncaught{"[orvalen-recorder]"});
            }
        });
    });
    co_await queue.registerProducer(analyzer, capture::JobType::vlm);
    log("[orvalen-recorder] FrameAnalyzer registered with inference queue.");

    if (pipelineMonitor_) {
        monitorParts_.inferenceQueue = &queue;
        monitorParts_.frameAnalyzer = &analyzer;
        monitorParts_.entityBackfiller = components_.entityBackfiller();
        monitorParts_.entityExtractor = extractor;
        monitorParts_.bridgeAdapter = components_.bridgeAdapter();
        pipelineMonitor_->setParts(monitorParts_);
    }
    // Analysis runs (its model loading): capture is no longer capture-only.
    const bool wasDegraded = menuBar_ && mirror_.shownStatus().kind == MenuBarStatus::Kind::degraded;
    mirror_.update([](status::RecorderFacts& facts) {
        facts.noModel = false;
        facts.captureOnly = false;
        facts.analysisStarted = true;
    });
    if (wasDegraded && mirror_.shownStatus().kind != MenuBarStatus::Kind::degraded) {
        log("[orvalen-recorder] Inference worker ready \u2014 clearing degraded state");
    }
}

}  // namespace orvalen::app
