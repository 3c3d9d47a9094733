// RecorderComponents.h: the one owner of every long-lived part of the running recorder: the thread
// pool the actors run on, the capture's frame store and backpressure gate, the analysis side's
// stores, the energy policy, the model bridge adapter, the inference queue, the frame analyzer and
// the captures. The recorder's start-up builds through it, and so does the pipeline harness, so the
// road the tests drive is the road the program runs.
//
// Owned by the main actor: every method is called there (the harness, which has no event loop,
// calls them from its one thread). The parts are declared in the order they are built; each way of
// ending them goes the other way: the captures first, then the analyzer and the queue, the bridge,
// the stores, and the pool last.
//   tearDownPipeline()  before the pipeline is built again: stops the captures, the queue's
//                       workers and demand loops, and closes the analysis side's stores, awaiting
//                       each. The capture's frame store and the gate stay.
//   closeForQuit()      at quit: signals the bridge, closes both frame stores at once and the
//                       actor stores on the pool, waiting at most the given bound for them.
//   the destructor      stops the pool (nothing of ours runs any more), then destroys the parts.
//
// Replacing a part (opening a store again, building the analysis side again) keeps the old one,
// closed or stopped, until the components are destroyed: an earlier analyzer that is still inside
// a cycle may reach its stores after the replacement, and must find closed stores there rather than
// freed memory.
#pragma once

#include <Analysis/FrameAnalyzer.h>
#include <Analysis/InferenceQueue.h>
#include <Bridge/InferenceWorker.python.adapter.h>
#include <Capture/Backpressure.h>
#include <Capture/EnergyPolicy.port.h>
#include <Capture/StreamCapture.h>
#include <Entities/EntityExtraction.port.h>
#include <Foundation/Actor.h>
#include <Foundation/MainActor.port.h>
#include <Foundation/MainActorExecutor.h>
#include <Foundation/TaskClock.h>
#include <Store/ArtifactStore.port.h>
#include <Store/FrameStore.sqlite.adapter.h>
#include <Store/EntityStore.sqlite.adapter.h>
#include <Store/ObservationStore.sqlite.adapter.h>
#include <TopicBlocks/TopicBlockStore.port.h>

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalen::app {

// How the analysis side is built: the model the bridge loads and the queue's and analyzer's
// settings. The recorder reads them from the environment; the harness from its command line.
struct AnalysisSettings {
    std::string model;  // a model folder, or ORVALEN_VLM_MODEL's value
    std::int64_t maxRealtimeStreak = analysis::InferenceQueue::kDefaultMaxRealtimeStreak;
    int maxRestartAttempts = analysis::InferenceQueue::kDefaultMaxRestartAttempts;
    std::vector<Clock::Duration> restartDelays = analysis::InferenceQueue::defaultRestartDelays();
    std::int32_t batchSize = analysis::FrameAnalyzer::kDefaultBatchSize;
    entities::EntityExtractionPort* entityExtractor = nullptr;  // outlives the analyzer; none: no extraction
    // The policy that paces the queue's demand loops; none: the machine's own, from /sys and X.
    std::unique_ptr<capture::EnergyPolicyProtocol> energyPolicy;
};

class RecorderComponents {
public:
    static constexpr std::size_t kPoolThreads = 2;

    // `mainActor` outlives the components. `dataFolder` is ~/.orvalen.
    RecorderComponents(MainActor& mainActor, std::filesystem::path dataFolder,
                       std::size_t poolThreads = kPoolThreads);
    ~RecorderComponents();
    RecorderComponents(const RecorderComponents&) = delete;
    RecorderComponents& operator=(const RecorderComponents&) = delete;

    Executor executor() { return runtime_.executor(); }
    MainActorExecutor mainExecutor() { return MainActorExecutor(mainActor_, runtime_.executor().context()); }
    MainActor& mainActor() { return mainActor_; }
    TaskClock& clock() { return clock_; }
    const std::filesystem::path& dataFolder() const { return dataFolder_; }
    std::filesystem::path databasePath() const { return dataFolder_ / "orvalen.db"; }

    // --- The capture side, opened once by the start-up ------------------------------------------
    // Throws what SQLiteFrameStore throws (FrameStoreError, or the file system's error).
    store::FrameStore& openCaptureStore();
    // Over the capture's frame store, which must be open.
    capture::Backpressure& createBackpressure(std::int64_t highWater, std::int64_t lowWater);
    store::FrameStore* captureStore() { return store_.get(); }
    capture::Backpressure* backpressure() { return backpressure_.get(); }

    // --- The analysis side's stores, opened anew by every pipeline start -----------------------
    // Each throws its store's error; the previous store of that kind is kept, closed.
    store::ObservationStore& openObservationStore();
    store::FrameStore& openAnalyzerFrameStore();
    store::EntityStore& openEntityStore();
    store::ObservationStore* observationStore() { return obsStore_.get(); }
    store::FrameStore* analyzerFrameStore() { return analyzerFrameStore_.get(); }
    store::EntityStore* entityStore() { return entityStore_.get(); }
    // Nothing in the recorder opens these two; they are closed with the others when present.
    topicblocks::TopicBlockStore* topicBlockStore() { return tbStore_.get(); }
    store::ArtifactStore* artifactStore() { return artifactStore_.get(); }

    // --- The analysis side -----------------------------------------------------------------------
    // Builds the bridge adapter, the energy policy, the queue (the adapter its one worker) and the
    // analyzer over the analyzer's frame store, the observation store and, with an extractor, the
    // entity store. Starts nothing: the caller awaits the queue's startWorkers() and registers the
    // analyzer. Needs the observation store and the analyzer's frame store open. Throws
    // std::logic_error when the model is empty and ORVALEN_VLM_MODEL is unset.
    analysis::InferenceQueue& buildAnalysis(AnalysisSettings settings);
    analysis::InferenceQueue* inferenceQueue() { return inferenceQueue_.get(); }
    analysis::FrameAnalyzer* analyzer() { return analyzer_.get(); }
    bridge::PythonBridgeVLMAdapter* bridgeAdapter() { return bridgeAdapter_.get(); }

    // --- The captures, one per display -----------------------------------------------------------
    const std::vector<std::unique_ptr<capture::StreamCapture>>& captures() const { return captures_; }

    // --- Ending ------------------------------------------------------------------------------------
    // Before a rebuild, on the main actor: stops every capture in order and releases them, stops
    // the queue's workers (the bridge) and demand loops, then closes the observation, topic-block,
    // analyzer frame, artifact and entity stores in that order, awaiting each. Never throws.
    asio::awaitable<void> tearDownPipeline();

    // At quit, on the main thread, without entering any actor: hands every caller still waiting in
    // the queue a cancellation on the pool (not awaited).
    void cancelPendingInference();
    // At quit, on the main thread: sends the bridge SIGTERM without waiting, closes the capture's
    // and the analyzer's frame stores, then closes the observation, topic-block, artifact and
    // entity stores one after another on the pool, blocking for at most `bound`. Returns whether
    // they all closed in time. Never throws.
    bool closeForQuit(std::chrono::milliseconds bound);

private:
    // Keeps a replaced part alive (see the file comment).
    template <typename Part>
    void retire(Part& part) {
        if (part) {
            retired_.push_back(std::shared_ptr<void>(std::move(part)));
        }
    }
    // Makes a new part first, so that a constructor that throws leaves the old one in place.
    template <typename Part, typename... Arguments>
    Part& replace(std::unique_ptr<Part>& part, Arguments&&... arguments) {
        auto made = std::make_unique<Part>(std::forward<Arguments>(arguments)...);
        retire(part);
        part = std::move(made);
        return *part;
    }
    static asio::awaitable<void> closeActorStores(store::ObservationStore* observations,
                                                  topicblocks::TopicBlockStore* topicBlocks,
                                                  store::ArtifactStore* artifacts, store::EntityStore* entities);

    MainActor& mainActor_;
    const std::filesystem::path dataFolder_;
    SystemTaskClock clock_;  // before the pool: its timers' waits use it until the pool is gone
    Runtime runtime_;        // the pool: destroyed after every part that runs on it

    std::unique_ptr<store::SQLiteFrameStore> store_;  // the capture's; main actor
    std::unique_ptr<capture::Backpressure> backpressure_;

    std::unique_ptr<store::SQLiteObservationStore> obsStore_;
    std::unique_ptr<topicblocks::TopicBlockStore> tbStore_;
    std::unique_ptr<store::SQLiteFrameStore> analyzerFrameStore_;  // the analyzer's own connection
    std::unique_ptr<store::ArtifactStore> artifactStore_;
    std::unique_ptr<store::SQLiteEntityStore> entityStore_;

    std::unique_ptr<capture::EnergyPolicyProtocol> energyPolicy_;
    std::shared_ptr<bridge::PythonBridgeVLMAdapter> bridgeAdapter_;
    std::unique_ptr<analysis::InferenceQueue> inferenceQueue_;
    std::unique_ptr<analysis::FrameAnalyzer> analyzer_;

    std::vector<std::unique_ptr<capture::StreamCapture>> captures_;  // main actor

    std::vector<std::shared_ptr<void>> retired_;  // replaced parts, oldest first
};

}  // namespace orvalen::app
