// PipelinePartsReadings.h: PipelineReadings over the recorder's real components, as the delegate
// shows them to the pipeline monitor. Holds plain pointers: the composition root keeps every
// component it built alive until the process ends. Main actor only.
#pragma once

#include <Status/PipelineReadings.port.h>

namespace orvalen::status {

class PipelinePartsReadings final : public PipelineReadings {
public:
    void show(const PipelineMonitor::Parts& parts) override { parts_ = parts; }

    asio::awaitable<std::optional<analysis::QueueSnapshot>> queueSnapshot() override;
    asio::awaitable<std::optional<analysis::FrameAnalyzer::AnalysisPhase>> analysisPhase() override;
    asio::awaitable<std::optional<Clock::TimePoint>> analysisPhaseSince() override;
    asio::awaitable<std::optional<entities::EntityBackfiller::BackfillProgress>> backfillProgress() override;
    asio::awaitable<bool> extractionActive() override;
    asio::awaitable<std::optional<Clock::TimePoint>> extractionActiveSince() override;
    asio::awaitable<std::optional<bridge::BridgeStateSnapshot>> bridgeState() override;
    std::int32_t bridgeProcessId() override;
    asio::awaitable<std::optional<capture::EnergyMode>> energyMode() override;
    bool captureHeldBack() override;

private:
    PipelineMonitor::Parts parts_;
};

}  // namespace orvalen::status
