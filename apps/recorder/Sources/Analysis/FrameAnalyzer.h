// FrameAnalyzer.h: turns captured frames into observations. The producer of "vlm" work: the
// inference queue's demand loop calls produceWork() again and again, and each call runs one cycle:
// claim a batch of waiting frames, send it as one realtime job through the queue to the model
// bridge, match the reply lines to the frames, save one observation per matched frame, extract,
// filter and save the named entities of the new observations, and mark every claimed frame
// analysed, failed once more, or released.
//
// Actor on its strand: the phase, its start time and the collaborators' use all happen there. Each
// await (the queue job, the stores, the extractor) lets other calls in, so the pipeline monitor can
// read the phase of the step in progress. Only one cycle runs at a time because only the queue's
// "vlm" demand loop calls produceWork(), and it waits for each call to end.
//
// Faults and what they cost a frame (a frame is given up after its third failed attempt):
//   worker not ready, circuit open   released, no attempt counted
//   bridge stopped by the recorder,  released, no attempt counted (an orderly quit or rebuild is
//   job cancelled before it ran      nobody's failed try)
//   bridge died during the request   one failed attempt each (a frame that kills the model must not
//                                    be retried forever), and the bridge is reported dead
//   other job error, write failure   one failed attempt each
//   reply covers only some frames    the others: one failed attempt each
// A claimed frame that already has an observation (its earlier "analysed" mark was lost) is marked
// analysed and not described again, so no frame ever gets two observations.
#pragma once

#include <Analysis/FrameAnalysisQueue.port.h>
#include <Analysis/WorkProducer.port.h>
#include <Entities/EntityExtraction.port.h>
#include <Foundation/Actor.h>
#include <Foundation/SettingsTable.h>
#include <Foundation/Tracing.h>
#include <Store/EntityStore.port.h>
#include <Store/FrameStore.port.h>
#include <Store/ObservationStore.port.h>

#include <OrvalenFoundation/Clock.h>
#include <OrvalenFoundation/Environment.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::analysis {

class FrameAnalyzer final : public Actor, public WorkProducer {
public:
    // What the analyzer is doing, as the pipeline monitor exports it (see rawValue()).
    enum class AnalysisPhase { idle, claiming, inferring, saving, extractingEntities };
    // "idle", "claiming", "vlm_inference", "saving_observations", "entity_extraction".
    static std::string_view rawValue(AnalysisPhase phase);
    // Exactly the five raw values; nullopt for any other text.
    static std::optional<AnalysisPhase> phaseFromRawValue(std::string_view text);

    // Frames in one request to the model (the settings table's ORVALEN_ANALYZE_BATCH_SIZE).
    static constexpr std::int32_t kDefaultBatchSize =
        static_cast<std::int32_t>(settings::kAnalyzeBatchSize.defaultValue);
    static constexpr IntegerRange kBatchSizeRange = settings::kAnalyzeBatchSize.range;
    static constexpr double kMinEntityConfidence = 0.5;
    // ORVALEN_ANALYZE_BATCH_SIZE when it reads as a decimal integer of at least 1, else 5. A value
    // below 1 would analyse nothing (0) or claim every waiting frame (negative), so it is logged and
    // replaced; a value beyond 32 bits is capped.
    static std::int32_t batchSizeSetting(const Environment& environment);

    // Entity extraction runs only when both the extractor and the entity store are given.
    struct Collaborators {
        store::FrameStore& frameStore;  // the analyzer's own instance and connection
        store::ObservationStore& observationStore;
        FrameAnalysisQueue& queue;
        entities::EntityExtractionPort* entityExtractor = nullptr;
        store::EntityStore* entityStore = nullptr;
    };

    // Every collaborator outlives the analyzer.
    FrameAnalyzer(Executor executor, Collaborators collaborators,
                  std::int32_t batchSize = batchSizeSetting(processEnvironment()),
                  const Clock& clock = systemClock(), Tracer& tracer = Tracer::fromEnvironment());

    // Called on the analyzer's strand, before produceWork() throws, when the bridge is gone (the
    // queue's circuit is open or the bridge died during the request). Set it before registration.
    void setOnBridgeDied(std::function<void()> callback) { onBridgeDied_ = std::move(callback); }

    // One cycle. True after a cycle that got a model reply (even one that matched no frame) or
    // that settled frames without one; false when there was nothing to do, the worker was not
    // ready, or a failure was handled here. Throws InferenceWorkerError::workerDied, and nothing else,
    // after it reported the bridge dead.
    asio::awaitable<bool> produceWork() override;

    asio::awaitable<AnalysisPhase> currentPhase();
    // When the current phase began; nullopt while idle.
    asio::awaitable<std::optional<Clock::TimePoint>> currentPhaseSince();
    // Called by the recorder after the machine wakes. Nothing needs doing: every cycle starts afresh.
    asio::awaitable<void> wakeHint();

    std::int32_t batchSize() const { return batchSize_; }

private:
    enum class Outcome {
        analyzed,     // the model replied; matchedCount frames got an observation
        settled,      // every claimed frame already had an observation: marked, nothing sent
        noWork,       // nothing claimed, or the worker was not ready
        circuitOpen,  // the bridge is gone: report it and throw
        failed,       // handled here; frames released or marked failed
    };
    struct CycleResult {
        Outcome outcome;
        std::size_t matchedCount = 0;
    };

    // All on strand_.
    asio::awaitable<bool> produceWorkOnStrand();
    asio::awaitable<CycleResult> analyzeOnce();
    asio::awaitable<std::optional<CycleResult>> settleAlreadyObserved(std::vector<store::DbFrame>& claimed);
    CycleResult handleJobError(const std::vector<store::DbFrame>& claimed, std::exception_ptr error);
    asio::awaitable<std::size_t> extractAndSaveEntities(
        const std::vector<std::string>& observationIds,
        const std::vector<store::FrameDescription>& descriptions);
    bool markFramesAnalyzed(const std::vector<std::string>& ids);  // false when the retry failed too
    void markFramesFailed(const std::vector<store::DbFrame>& frames, bool logFailures);
    void releaseFrames(const std::vector<store::DbFrame>& frames);
    void enterPhase(AnalysisPhase phase);

    store::FrameStore& frameStore_;
    store::ObservationStore& observationStore_;
    FrameAnalysisQueue& queue_;
    entities::EntityExtractionPort* const entityExtractor_;
    store::EntityStore* const entityStore_;
    std::function<void()> onBridgeDied_;
    const std::int32_t batchSize_;
    const Clock& clock_;
    Tracer& tracer_;
    AnalysisPhase phase_ = AnalysisPhase::idle;   // strand
    std::optional<Clock::TimePoint> phaseSince_;  // strand; nullopt while idle
};

}  // namespace orvalen::analysis
