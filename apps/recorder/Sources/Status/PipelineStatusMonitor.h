// PipelineStatusMonitor.h: the recorder's observer of its own pipeline. Every period (2 seconds in
// the recorder) and once at the start it reads each component it has been shown, samples the
// memory of the recorder and of the model bridge and the bridge's processor use, keeps the result
// as latestSnapshot() and replaces ~/.orvalen/pipeline-status.json with it. The file's format is
// PipelineSnapshot's (OrvalenStatusFiles), which the query tool's `top` reads with the same codec.
//
// Main actor only. A tick awaits the components' strands; while one is still under way the next
// firing is skipped, so ticks never interleave and each processor sample pairs with the one before.
// Writing happens on a strand of the runtime's pool, never on the main thread; a failed write is
// logged once per tick ("[PipelineMonitor] Failed to export status: ...") and the old file stays.
#pragma once

#include <Capture/MainActorTimer.h>
#include <Status/PipelineMonitor.port.h>
#include <Status/PipelineReadings.port.h>
#include <Status/ProcessSampler.h>

#include <filesystem>
#include <memory>

namespace orvalen::status {

class PipelineStatusMonitor final : public PipelineMonitor {
public:
    // Touches neither the file system nor any component. `clock`, `mainActor` and `processes` must
    // outlive the io_context of `executor`; the clock stamps updatedAt and times the samples.
    PipelineStatusMonitor(Executor executor, TaskClock& clock, MainActor& mainActor,
                          ProcessUsageReader& processes, std::unique_ptr<PipelineReadings> readings,
                          std::filesystem::path statusPath);
    ~PipelineStatusMonitor() override;

    void start(std::chrono::duration<double> interval) override;
    void stop() override;
    std::optional<statusfiles::PipelineSnapshot> latestSnapshot() const override;
    void setParts(const Parts& parts) override;
    void setRecorderState(const RecorderState& state) override;

    const std::filesystem::path& statusPath() const { return statusPath_; }

private:
    // Shared with the tick under way, so that a tick finishing after the monitor is gone still
    // has what it touches.
    struct TickState;
    static asio::awaitable<void> tick(std::shared_ptr<TickState> state);
    static void exportSnapshot(const std::shared_ptr<TickState>& state,
                               const statusfiles::PipelineSnapshot& snapshot);

    std::filesystem::path statusPath_;
    std::shared_ptr<TickState> state_;
    capture::MainActorTimer timer_;
};

}  // namespace orvalen::status
