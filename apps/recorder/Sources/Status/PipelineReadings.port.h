// PipelineReadings.port.h: what the pipeline monitor asks the pipeline's components on each tick.
// Every read answers "not there" (nullopt, false or 0) for a component the monitor has not been
// shown, so one tick always yields a whole snapshot. Each read looks its component up afresh: a
// component taken away between two reads of one tick gives its default from then on.
//
// Implemented over the real components by PipelinePartsReadings and by fakes in tests. Called on
// the main actor only; the awaited reads hop to the components' own strands and come back.
#pragma once

#include <Analysis/FrameAnalyzer.h>
#include <Analysis/QueueSnapshot.h>
#include <Bridge/BridgeStateSnapshot.h>
#include <Capture/EnergyPolicy.port.h>
#include <Entities/EntityBackfiller.h>
#include <Status/PipelineMonitor.port.h>

#include <OrvalenFoundation/Clock.h>

#include <asio.hpp>

#include <cstdint>
#include <optional>

namespace orvalen::status {

class PipelineReadings {
public:
    virtual ~PipelineReadings() = default;

    // The components read from now on; each may be absent.
    virtual void show(const PipelineMonitor::Parts& parts) = 0;

    virtual asio::awaitable<std::optional<analysis::QueueSnapshot>> queueSnapshot() = 0;
    virtual asio::awaitable<std::optional<analysis::FrameAnalyzer::AnalysisPhase>> analysisPhase() = 0;
    virtual asio::awaitable<std::optional<Clock::TimePoint>> analysisPhaseSince() = 0;
    virtual asio::awaitable<std::optional<entities::EntityBackfiller::BackfillProgress>>
    backfillProgress() = 0;
    virtual asio::awaitable<bool> extractionActive() = 0;
    virtual asio::awaitable<std::optional<Clock::TimePoint>> extractionActiveSince() = 0;
    virtual asio::awaitable<std::optional<bridge::BridgeStateSnapshot>> bridgeState() = 0;
    // Synchronous: read under the bridge's own lock, current even while the bridge is busy. 0: none.
    virtual std::int32_t bridgeProcessId() = 0;
    virtual asio::awaitable<std::optional<capture::EnergyMode>> energyMode() = 0;
    // The backpressure gate's own state; false without a gate.
    virtual bool captureHeldBack() = 0;
};

}  // namespace orvalen::status
