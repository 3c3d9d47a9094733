// PipelinePartsReadings.cpp: each read checks its component at the moment of the read, so a
// component the delegate takes away in the middle of a tick reads as absent from then on.
#include <Status/PipelinePartsReadings.h>

#include <Analysis/InferenceQueue.h>
#include <Bridge/InferenceWorker.python.adapter.h>
#include <Capture/Backpressure.h>
#include <Entities/GLiNEREntityExtractor.h>

namespace orvalen::status {

namespace {

// Only the GLiNER extractor reports its activity; any other extractor reads as idle.
const entities::GLiNEREntityExtractor* glinerExtractor(entities::EntityExtractionPort* extractor) {
    return dynamic_cast<const entities::GLiNEREntityExtractor*>(extractor);
}

}  // namespace

asio::awaitable<std::optional<analysis::QueueSnapshot>> PipelinePartsReadings::queueSnapshot() {
    if (parts_.inferenceQueue == nullptr) {
        co_return std::nullopt;
    }
    co_return co_await parts_.inferenceQueue->snapshot();
}

asio::awaitable<std::optional<analysis::FrameAnalyzer::AnalysisPhase>>
PipelinePartsReadings::analysisPhase() {
    if (parts_.frameAnalyzer == nullptr) {
        co_return std::nullopt;
    }
    co_return co_await parts_.frameAnalyzer->currentPhase();
}

asio::awaitable<std::optional<Clock::TimePoint>> PipelinePartsReadings::analysisPhaseSince() {
    if (parts_.frameAnalyzer == nullptr) {
        co_return std::nullopt;
    }
    co_return co_await parts_.frameAnalyzer->currentPhaseSince();
}

asio::awaitable<std::optional<entities::EntityBackfiller::BackfillProgress>>
PipelinePartsReadings::backfillProgress() {
    if (parts_.entityBackfiller == nullptr) {
        co_return std::nullopt;
    }
    co_return co_await parts_.entityBackfiller->progress();
}

asio::awaitable<bool> PipelinePartsReadings::extractionActive() {
    const auto* extractor = glinerExtractor(parts_.entityExtractor);
    co_return extractor != nullptr && extractor->isActive();
}

asio::awaitable<std::optional<Clock::TimePoint>> PipelinePartsReadings::extractionActiveSince() {
    const auto* extractor = glinerExtractor(parts_.entityExtractor);
    co_return extractor == nullptr ? std::nullopt : extractor->activeSince();
}

asio::awaitable<std::optional<bridge::BridgeStateSnapshot>> PipelinePartsReadings::bridgeState() {
    if (parts_.bridgeAdapter == nullptr) {
        co_return std::nullopt;
    }
    co_return co_await parts_.bridgeAdapter->currentBridgeState();
}

std::int32_t PipelinePartsReadings::bridgeProcessId() {
    return parts_.bridgeAdapter == nullptr ? 0 : parts_.bridgeAdapter->bridgePID();
}

asio::awaitable<std::optional<capture::EnergyMode>> PipelinePartsReadings::energyMode() {
    if (parts_.inferenceQueue == nullptr) {
        co_return std::nullopt;
    }
    co_return co_await parts_.inferenceQueue->currentEnergyMode();
}

bool PipelinePartsReadings::captureHeldBack() {
    return parts_.backpressure != nullptr && parts_.backpressure->isCurrentlyPaused();
}

}  // namespace orvalen::status
