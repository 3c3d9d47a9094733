// AnalysisStart.cpp: see AnalysisStart.h.
#include "AnalysisStart.h"

#include <Foundation/Log.h>
#include <Foundation/SettingsTable.h>

#include <OrvalenFoundation/Environment.h>

namespace orvalen::app {

AnalysisStart::BootstrapOutcome AnalysisStart::bootstrapOutcome() const {
    switch (surfaces_.facts().runtime) {
        case status::RecorderFacts::Runtime::preparing:
            return BootstrapOutcome::pending;
        case status::RecorderFacts::Runtime::ready:
            return BootstrapOutcome::success;
        case status::RecorderFacts::Runtime::failed:
            break;
    }
    return BootstrapOutcome::failed;
}

bool AnalysisStart::isDegraded() const {
    const status::RecorderFacts& facts = surfaces_.facts();
    return facts.captureOnly || facts.noModel || facts.bridgeDied;
}

asio::awaitable<void> AnalysisStart::restart() {
    if (analysis::InferenceQueue* queue = components_.inferenceQueue()) {
        co_await queue->resetCircuitBreaker();
    }
    co_await startIfNeeded();
}

asio::awaitable<void> AnalysisStart::startIfNeeded() {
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
    if (circumstances_.isPipelineStartRunning()) {
        co_return;
    }
    const bool extracts = wantsEntityExtractor();
    const std::optional<std::string> model = chosenModel();
    if (!model) {
        log("[orvalen-recorder] \u274C ERROR: No local VLM model available. Inference will not start.");
        surfaces_.mirror().update([](status::RecorderFacts& facts) { facts.noModel = true; });
        co_return;
    }
    log("[orvalen-recorder] Starting inference with CDN model: " + *model);
    co_await build(*model, extracts);
}

bool AnalysisStart::wantsEntityExtractor() const {
    if (components_.entityStore() == nullptr) {
        return false;
    }
    if (!models_.glinerModel()) {
        log("[orvalen-recorder] WARNING: GLiNER model path missing \u2014 entity extraction disabled");
        return false;
    }
    return true;
}

std::optional<std::string> AnalysisStart::chosenModel() const {
    if (const auto override = settings::read(processEnvironment(), settings::kVlmModel)) {
        log("[orvalen-recorder] ORVALEN_VLM_MODEL override active: " + *override);
        return *override;
    }
    return models_.visionLanguageModel();
}

asio::awaitable<void> AnalysisStart::build(std::string model, bool extractsEntities) {
    entities::GLiNEREntityExtractor* extractor =
        extractsEntities ? &components_.createEntityExtractor(*models_.glinerModel()) : nullptr;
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

    if (extractor != nullptr && components_.entityStore() != nullptr) {
        asio::co_spawn(components_.mainExecutor(), components_.createEntityBackfiller().run(),
                       LogUncaught{"[orvalen-recorder]"});
    }
    // Called on the analyzer's strand: only a main-actor task reads the recorder's parts.
    analyzer.setOnBridgeDied([alive = lifetime_.watch(), &mainActor = components_.mainActor(), this] {
        mainActor.post([alive, this] {
            if (alive.lock()) {
                asio::co_spawn(components_.mainExecutor(), handleBridgeDied(),
                               LogUncaught{"[orvalen-recorder]"});
            }
        });
    });
    co_await queue.registerProducer(analyzer, capture::JobType::vlm);
    log("[orvalen-recorder] FrameAnalyzer registered with inference queue.");

    surfaces_.showMonitorParts([&](status::PipelineMonitor::Parts& parts) {
        parts.inferenceQueue = &queue;
        parts.frameAnalyzer = &analyzer;
        parts.entityBackfiller = components_.entityBackfiller();
        parts.entityExtractor = extractor;
        parts.bridgeAdapter = components_.bridgeAdapter();
    });
    // Analysis runs (its model loading): capture is no longer capture-only.
    const bool wasDegraded = surfaces_.showsDegraded();
    // A repair that failed before is not asked for again while a new bridge loads.
    surfaces_.mirror().update([](status::RecorderFacts& facts) {
        facts.noModel = false;
        facts.captureOnly = false;
        facts.analysisStarted = true;
        facts.pythonRepairFailed = false;
    });
    if (wasDegraded && !surfaces_.showsDegraded()) {
        log("[orvalen-recorder] Inference worker ready \u2014 clearing degraded state");
    }
}

asio::awaitable<void> AnalysisStart::handleBridgeDied() {
    // A bridge dying while its environment is being built or rebuilt is expected.
    if (circumstances_.isSettingUpRuntime() || surfaces_.facts().repairingPython) {
        co_return;
    }
    log("[orvalen-recorder] Bridge died \u2014 InferenceQueue will attempt restart with backoff");
    surfaces_.mirror().update([](status::RecorderFacts& facts) {
        facts.bridgeDied = true;
        facts.bridgeReady = false;
    });
    if (analysis::InferenceQueue* queue = components_.inferenceQueue()) {
        co_await queue->resetCircuitBreaker();
    }
}

void AnalysisStart::clearDegradedStateIfNeeded() {
    const status::RecorderFacts& facts = surfaces_.facts();
    if (!facts.bridgeDied && facts.bridgeReady && !facts.pythonRepairFailed) {
        return;
    }
    const bool wasDegraded = surfaces_.showsDegraded();
    // A bridge that answers needs no repair, whatever failed before.
    surfaces_.mirror().update([](status::RecorderFacts& facts) {
        facts.bridgeDied = false;
        facts.bridgeReady = true;
        facts.pythonRepairFailed = false;
    });
    if (wasDegraded && !surfaces_.showsDegraded()) {
        log("[orvalen-recorder] Inference worker ready \u2014 clearing degraded state");
    }
}

asio::awaitable<bool> AnalysisStart::isInferenceReady() {
    const std::weak_ptr<void> alive = lifetime_.watch();
    analysis::InferenceQueue* queue = components_.inferenceQueue();
    if (queue == nullptr) {
        co_return false;
    }
    const bool ready = co_await queue->isWorkerReady();
    if (!ready || !alive.lock()) {
        co_return false;
    }
    clearDegradedStateIfNeeded();
    co_return true;
}

}  // namespace orvalen::app
