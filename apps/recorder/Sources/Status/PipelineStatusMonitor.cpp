// PipelineStatusMonitor.cpp: one tick reads the components in a fixed order (queue, analyzer,
// backfiller, extractor, bridge, bridge process, energy mode), then samples the processes, then
// the capture gate, then stamps the time; a component's absence gives the defaults that
// PipelineSnapshot's fields carry.
#include <Status/PipelineStatusMonitor.h>

#include <Foundation/Log.h>
#include <Foundation/MainActorExecutor.h>

#include <OrvalenFoundation/AtomicFile.h>

#include <string>
#include <utility>

namespace orvalen::status {

using statusfiles::PipelineSnapshot;

struct PipelineStatusMonitor::TickState {
    TickState(Executor executor, TaskClock& clock, MainActor& mainActor, ProcessUsageReader& processes,
              std::unique_ptr<PipelineReadings> readings, std::filesystem::path path)
        : mainExecutor(mainActor, asio::query(executor, asio::execution::context)),
          exportStrand(asio::make_strand(executor)),
          clock(clock),
          mainActor(mainActor),
          sampler(processes, clock),
          readings(std::move(readings)),
          statusPath(std::move(path)) {}

    MainActorExecutor mainExecutor;
    Strand exportStrand;  // every file write, one after another
    TaskClock& clock;
    MainActor& mainActor;
    ProcessSampler sampler;                      // main actor
    std::unique_ptr<PipelineReadings> readings;  // main actor
    std::filesystem::path statusPath;
    bool tickInFlight = false;               // main actor
    std::optional<PipelineSnapshot> latest;  // main actor
    std::optional<RecorderState> recorder;   // main actor
};

PipelineStatusMonitor::PipelineStatusMonitor(Executor executor, TaskClock& clock, MainActor& mainActor,
                                             ProcessUsageReader& processes,
                                             std::unique_ptr<PipelineReadings> readings,
                                             std::filesystem::path statusPath)
    : statusPath_(statusPath),
      state_(std::make_shared<TickState>(executor, clock, mainActor, processes, std::move(readings),
                                         std::move(statusPath))),
      timer_(executor, clock, mainActor) {}

PipelineStatusMonitor::~PipelineStatusMonitor() = default;

void PipelineStatusMonitor::start(std::chrono::duration<double> interval) {
    timer_.stop();
    timer_.start(
        std::chrono::duration_cast<Clock::Duration>(interval),
        [state = state_] {
            // A tick still awaiting a busy component keeps its place; this firing is dropped.
            if (state->tickInFlight) {
                return;
            }
            state->tickInFlight = true;
            asio::co_spawn(state->mainExecutor, tick(state), [state](std::exception_ptr error) {
                state->tickInFlight = false;
                if (error) {
                    LogUncaught{"PipelineMonitor"}(error);
                }
            });
        },
        capture::MainActorTimer::FirstFiring::atOnce);
}

void PipelineStatusMonitor::stop() {
    timer_.stop();
}

std::optional<PipelineSnapshot> PipelineStatusMonitor::latestSnapshot() const {
    return state_->latest;
}

void PipelineStatusMonitor::setParts(const Parts& parts) {
    state_->readings->show(parts);
}

void PipelineStatusMonitor::setRecorderState(const RecorderState& state) {
    state_->recorder = state;
}

asio::awaitable<void> PipelineStatusMonitor::tick(std::shared_ptr<TickState> state) {
    PipelineReadings& readings = *state->readings;
    PipelineSnapshot snapshot;
    // Read once, before the first await: a state set meanwhile belongs to the next tick.
    const std::optional<RecorderState> recorder = state->recorder;
    const std::optional<std::string> analysisUnavailable =
        recorder ? analysisUnavailableReason(*recorder) : std::nullopt;

    if (const auto queue = co_await readings.queueSnapshot()) {
        snapshot.queue.depth = queue->depth;
        snapshot.queue.realtime = queue->realtime;
        snapshot.queue.normal = queue->normal;
        snapshot.queue.critical = queue->critical;
        snapshot.queue.currentJobLabel = queue->currentJobLabel;
        snapshot.queue.isProcessing = queue->isProcessing;
        snapshot.queue.circuitOpen = queue->circuitOpen;
    }
    if (const auto phase = co_await readings.analysisPhase()) {
        snapshot.analysis.phase = std::string(analysis::FrameAnalyzer::rawValue(*phase));
    } else if (analysisUnavailable) {
        // No analyzer, and none coming: not "idle", which would say it waits for frames.
        snapshot.analysis.phase = "unavailable";
        snapshot.analysis.reason = analysisUnavailable;
    }
    snapshot.analysis.since = co_await readings.analysisPhaseSince();
    if (const auto progress = co_await readings.backfillProgress()) {
        snapshot.backfill = {progress->active, progress->attempted, progress->enriched};
    }
    snapshot.gliner.active = co_await readings.extractionActive();
    snapshot.gliner.since = co_await readings.extractionActiveSince();
    if (const auto bridgeState = co_await readings.bridgeState()) {
        snapshot.bridge.state = bridge::toString(bridgeState->state);
        snapshot.bridge.method = bridgeState->method;
        snapshot.bridge.since = bridgeState->since;
    } else if (analysisUnavailable) {
        snapshot.bridge.state = "not started";
    }
    snapshot.bridge.pid = readings.bridgeProcessId();
    if (const auto mode = co_await readings.energyMode()) {
        snapshot.queue.energyMode = std::string(capture::describe(*mode));
    }

    const std::uint64_t recorderBytes = state->sampler.selfProcessRSS();
    const BridgeProcessSample bridgeSample = state->sampler.bridgeProcessRSS(snapshot.bridge.pid);
    snapshot.cpu = {gigabytes(recorderBytes), gigabytes(bridgeSample.rssBytes), bridgeSample.cpuPct};

    if (recorder) {
        snapshot.capture = captureSection(*recorder);
        snapshot.queue.waitingFrames = recorder->framesWaiting;
    } else if (readings.captureHeldBack()) {
        snapshot.capture = {"paused", "backpressure", {"backpressure"}};
    }
    snapshot.updatedAt = state->clock.now();

    state->latest = snapshot;
    exportSnapshot(state, snapshot);
}

void PipelineStatusMonitor::exportSnapshot(const std::shared_ptr<TickState>& state,
                                           const PipelineSnapshot& snapshot) {
    asio::post(state->exportStrand, [state, snapshot, path = state->statusPath] {
        try {
            std::filesystem::create_directories(path.parent_path());
            writeFileAtomically(path, snapshot.encode());
        } catch (const std::exception& error) {
            state->mainActor.post([message = std::string(error.what())] {
                log("[PipelineMonitor] Failed to export status: " + message);
            });
        }
    });
}

}  // namespace orvalen::status
