// PipelineMonitor.port.h: the exporter of ~/.orvalen/pipeline-status.json. The application delegate
// makes one at launch and starts it with a 2-second period; each period (and once at the start) it
// samples the parts it has been shown and writes a PipelineSnapshot, which it also keeps for the
// Trust Console. Before the pipeline exists it is shown nothing and reports an empty pipeline.
//
// Main thread only. The parts are shown by pointer and never owned: the composition root keeps
// every part it ever built alive until the process ends, so a pointer shown here stays valid.
#pragma once

#include <OrvalenStatusFiles/PipelineSnapshot.h>
#include <Status/RecorderState.h>

#include <chrono>
#include <optional>
#include <string>

namespace orvalen::analysis {
class InferenceQueue;
class FrameAnalyzer;
}  // namespace orvalen::analysis
namespace orvalen::bridge {
class PythonInferenceWorker;
}  // namespace orvalen::bridge
namespace orvalen::capture {
class Backpressure;
}  // namespace orvalen::capture
namespace orvalen::entities {
class EntityBackfiller;
class EntityExtractionPort;
}  // namespace orvalen::entities

namespace orvalen::status {

class PipelineMonitor {
public:
    // What the monitor samples; each may be absent.
    struct Parts {
        analysis::InferenceQueue* inferenceQueue = nullptr;
        analysis::FrameAnalyzer* frameAnalyzer = nullptr;
        entities::EntityBackfiller* entityBackfiller = nullptr;
        entities::EntityExtractionPort* entityExtractor = nullptr;
        bridge::PythonInferenceWorker* bridgeAdapter = nullptr;
        capture::Backpressure* backpressure = nullptr;
    };

    virtual ~PipelineMonitor() = default;

    // Replaces any earlier timer with one of the given period; exports once at once.
    virtual void start(std::chrono::duration<double> interval) = 0;
    // No snapshot is scheduled afterwards.
    virtual void stop() = 0;
    // The last exported snapshot; none before the first.
    virtual std::optional<statusfiles::PipelineSnapshot> latestSnapshot() const = 0;
    // The parts sampled from the next period on.
    virtual void setParts(const Parts& parts) = 0;
    // The recorder's state, from the next period on: the capture section says "paused" with every
    // reason whenever no display is recorded, the frames waiting are counted, and once analysis
    // cannot run, the snapshot reads analysis "unavailable" with the reason (without a frame
    // analyzer) and the bridge "not started" (without a bridge). Before the first call the capture
    // section follows the backpressure gate alone.
    virtual void setRecorderState(const RecorderState& state) = 0;
};

}  // namespace orvalen::status
