// RecorderComponents.h: the one owner of every long-lived part of the running recorder: the thread
// pool the actors run on, the asset lock, the screen and the display-change source, the capture's
// frame store, backpressure gate and disk-room gate, the analysis side's stores, the entity extractor and
// backfiller, the energy policy, the model bridge adapter, the inference queue, the frame analyzer,
// the screen-lock observer and the captures. The recorder's start-up and pipeline start build
// through it, and so does the pipeline harness, so the road the tests drive is the road the program
// runs.
//
// Owned by the main actor: every method is called there (the harness, which has no event loop,
// calls them from its one thread). The parts are declared in the order they are built; each way of
// ending them goes the other way: the captures first, then the analyzer and the queue, the bridge,
// the stores, and the pool last.
//   tearDownPipeline()  before the pipeline is built again: stops the captures, the queue's
//                       workers and demand loops, and closes the analysis side's stores, awaiting
//                       each. The capture's frame store and the gate stay.
//   closeForQuit()      at quit: stops the captures (each keeps the small change it holds back),
//                       signals the bridge, closes both frame stores at once and the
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
#include <Capture/DiskRoomGate.h>
#include <Capture/EnergyPolicy.port.h>
#include <Capture/ScreenLockObserver.h>
#include <Capture/ScreenParametersSignals.port.h>
#include <Capture/StreamCapture.h>
#include <Entities/EntityBackfiller.h>
#include <Entities/EntityExtraction.port.h>
#include <Entities/GLiNEREntityExtractor.h>
#include <Foundation/Actor.h>
#include <Foundation/MainActor.port.h>
#include <Foundation/MainActorExecutor.h>
#include <Foundation/TaskClock.h>
#include <Setup/AssetLock.h>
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
#include <functional>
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

    // Opens the screen; throws capture::CaptureError saying why capture is unavailable.
    using ScreenOpener = std::function<std::unique_ptr<capture::ScreenCapture>()>;

    // `mainActor` outlives the components. `dataFolder` is ~/.orvalen. `clock`: the clock every part
    // waits on (tests move it by hand); none: the system's. `diskRoom`: how the disk-room gate reads
    // the room of the data folder's disk (tests play a disk).
    RecorderComponents(MainActor& mainActor, std::filesystem::path dataFolder,
                       std::size_t poolThreads = kPoolThreads, std::unique_ptr<TaskClock> clock = nullptr,
                       DiskRoomReader diskRoom = diskRoomOf);
    ~RecorderComponents();
    RecorderComponents(const RecorderComponents&) = delete;
    RecorderComponents& operator=(const RecorderComponents&) = delete;

    Executor executor() { return runtime_.executor(); }
    MainActorExecutor mainExecutor() { return MainActorExecutor(mainActor_, runtime_.executor().context()); }
    MainActor& mainActor() { return mainActor_; }
    TaskClock& clock() { return clock_; }
    const std::filesystem::path& dataFolder() const { return dataFolder_; }
    std::filesystem::path databasePath() const { return dataFolder_ / "orvalen.db"; }

    // The one lock over the runtime files: the start-up's asset task holds it for its whole run,
    // and a repair that finds it held is refused.
    setup::AssetLock& assetLock() { return assetLock_; }

    // --- The capture side, opened by the start-up and again by the permission recheck -----------
    // Opens the capture's frame store; one it replaces is closed (and kept, see above), and the JPEGs a
    // crash left without their row are removed (UnrecordedFrameFiles.h). Throws what SQLiteFrameStore
    // throws (FrameStoreError, or the file system's error), and the one in place then stays open.
    store::FrameStore& openCaptureStore();
    // Over the capture's frame store, which must be open.
    capture::Backpressure& createBackpressure(std::int64_t highWater, std::int64_t lowWater);
    store::FrameStore* captureStore() { return store_.get(); }
    capture::Backpressure* backpressure() { return backpressure_.get(); }
    // The one gate over the room on the data folder's disk, for the process's life.
    capture::DiskRoomGate& diskRoom() { return diskRoom_; }

    // --- The analysis side's stores, opened anew by every pipeline start -----------------------
    // Each throws its store's error; the previous store of that kind is kept, closed.
    store::ObservationStore& openObservationStore();
    store::FrameStore& openAnalyzerFrameStore();
    store::EntityStore& openEntityStore();
    // After an entity store failed to open: none from now on (the previous one is kept, closed).
    void dropEntityStore() { retire(entityStore_); }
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
    bridge::PythonInferenceWorker* bridgeAdapter() { return bridgeAdapter_.get(); }

    // --- Entity extraction --------------------------------------------------------------------------
    // A new extractor over the GLiNER2 model in `modelFolder` (loaded on its first call). The one it
    // replaces is kept for a backfill still running with it.
    entities::GLiNEREntityExtractor& createEntityExtractor(const std::filesystem::path& modelFolder);
    entities::GLiNEREntityExtractor* entityExtractor() { return entityExtractor_.get(); }
    // Over the observation store, the entity store and the extractor, which must all exist; batches
    // of kBackfillBatchSize. Its run() is the caller's to start.
    entities::EntityBackfiller& createEntityBackfiller();
    entities::EntityBackfiller* entityBackfiller() { return entityBackfiller_.get(); }
    static constexpr std::int32_t kBackfillBatchSize = 50;

    // --- The screen and the captures, one per display -----------------------------------------------
    // Opens the screen through `open` unless it is open, off the main thread (reaching a display
    // server may take long). Rethrows what `open` throws.
    asio::awaitable<capture::ScreenCapture*> openScreen(ScreenOpener open);
    capture::ScreenCapture* screen() { return screen_.get(); }
    // Forgets a screen that failed, so that the next openScreen() connects anew. Only while no
    // capture runs.
    void closeScreen();
    // Starts capturing `display` of the open screen into the capture's frame store, through the gate,
    // with the capture settings of the environment; the capture is added to captures(). Throws what
    // the capture throws when it cannot start.
    capture::StreamCapture& startCapture(const capture::DisplayInfo& display);
    const std::vector<std::unique_ptr<capture::StreamCapture>>& captures() const { return captures_; }
    // Stops every capture, one after another in list order, and releases them; the rest of the
    // pipeline stays. A display change does this before it starts the captures anew.
    void stopCaptures();

    // --- The machine's signals --------------------------------------------------------------------
    // A new observer of `lockSignals` (which outlives the components) in place of the previous one,
    // which is gone first: the two would share the one handler of the source.
    capture::ScreenLockObserver& replaceScreenLockObserver(capture::ScreenLockSignals& lockSignals);
    // Keeps the display-change source for the process's life (it runs on the pool and the clock).
    capture::ScreenParametersSignals& keepScreenParametersSignals(
        std::unique_ptr<capture::ScreenParametersSignals> signals);
    capture::ScreenParametersSignals* screenParametersSignals() { return screenParametersSignals_.get(); }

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
    static asio::awaitable<std::unique_ptr<capture::ScreenCapture>> callOpener(ScreenOpener open);
    static asio::awaitable<void> closeActorStores(store::ObservationStore* observations,
                                                  topicblocks::TopicBlockStore* topicBlocks,
                                                  store::ArtifactStore* artifacts,
                                                  store::EntityStore* entities);

    MainActor& mainActor_;
    const std::filesystem::path dataFolder_;
    SystemTaskClock systemClock_;  // before the pool: its timers' waits use it until the pool is gone
    Runtime runtime_;              // the pool: destroyed after every part that runs on it
    // After the pool: a clock that keeps its sleepers itself hands each one back to the pool's
    // context when it goes, so that context must still exist then.
    std::unique_ptr<TaskClock> givenClock_;
    TaskClock& clock_;            // givenClock_, or systemClock_ when none was given
    setup::AssetLock assetLock_;  // outlives every Hold: the runs that hold it live on the pool
    capture::DiskRoomGate diskRoom_;

    std::unique_ptr<capture::ScreenParametersSignals> screenParametersSignals_;
    std::unique_ptr<capture::ScreenCapture> screen_;  // before the captures, which grab from it

    std::unique_ptr<store::SQLiteFrameStore> store_;  // the capture's; main actor
    std::unique_ptr<capture::Backpressure> backpressure_;

    std::unique_ptr<store::SQLiteObservationStore> obsStore_;
    std::unique_ptr<topicblocks::TopicBlockStore> tbStore_;
    std::unique_ptr<store::SQLiteFrameStore> analyzerFrameStore_;  // the analyzer's own connection
    std::unique_ptr<store::ArtifactStore> artifactStore_;
    std::unique_ptr<store::SQLiteEntityStore> entityStore_;

    std::unique_ptr<entities::GLiNEREntityExtractor> entityExtractor_;  // before its users
    std::unique_ptr<entities::EntityBackfiller> entityBackfiller_;

    std::unique_ptr<capture::EnergyPolicyProtocol> energyPolicy_;
    // Asked by every bridge adapter's starts for a scope of the bridge's own; before them, it outlives
    // the replaced ones too.
    std::unique_ptr<bridge::ServiceManagerScopes> serviceManager_;
    std::shared_ptr<bridge::PythonInferenceWorker> bridgeAdapter_;
    std::unique_ptr<analysis::InferenceQueue> inferenceQueue_;
    std::unique_ptr<analysis::FrameAnalyzer> analyzer_;

    std::unique_ptr<capture::ScreenLockObserver> screenLockObserver_;  // main actor
    std::vector<std::unique_ptr<capture::StreamCapture>> captures_;    // main actor

    std::vector<std::shared_ptr<void>> retired_;  // replaced parts, oldest first
};

}  // namespace orvalen::app
