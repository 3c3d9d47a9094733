#include "FrameAnalyzer.h"

#include <Analysis/InferenceWorkerError.h>
#include <Entities/EntityFilter.h>
#include <Foundation/CaughtFailure.h>
#include <Foundation/Log.h>

#include <OrvalenFoundation/EnvironmentValue.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_set>

namespace orvalen::analysis {
namespace {

using store::DbFrame;
using store::FrameDescription;

std::vector<std::string> idsOf(const std::vector<DbFrame>& frames) {
    std::vector<std::string> ids;
    ids.reserve(frames.size());
    for (const DbFrame& frame : frames) {
        ids.push_back(frame.id);
    }
    return ids;
}

// The claimed frames paired with reply lines: frame k belongs to description k.
struct Matching {
    std::vector<DbFrame> frames;
    std::vector<FrameDescription> descriptions;
    std::vector<DbFrame> unmatched;  // claim order
};

// Reply lines go to the frame their number names; a number already taken is a duplicate and is
// dropped. Lines without a usable number then fill the frames still free, in order.
Matching matchReplyToFrames(const std::vector<DbFrame>& claimed, std::vector<FrameDescription> replies) {
    Matching matching;
    std::unordered_set<std::size_t> matchedPositions;
    std::unordered_set<std::string> matchedIds;
    std::vector<FrameDescription> unnumbered;
    for (FrameDescription& reply : replies) {
        const std::optional<int> index = reply.frameIndex;
        if (!index || *index < 0 || static_cast<std::size_t>(*index) >= claimed.size()) {
            unnumbered.push_back(std::move(reply));
            continue;
        }
        const auto position = static_cast<std::size_t>(*index);
        if (!matchedPositions.insert(position).second) {
            log("[FrameAnalyzer] Duplicate frameIndex " + std::to_string(*index) + " from VLM — skipping");
            continue;
        }
        matching.frames.push_back(claimed[position]);
        matching.descriptions.push_back(std::move(reply));
        matchedIds.insert(claimed[position].id);
    }
    auto nextReply = unnumbered.begin();
    for (const DbFrame& frame : claimed) {
        if (nextReply == unnumbered.end()) {
            break;
        }
        if (matchedIds.insert(frame.id).second) {
            matching.frames.push_back(frame);
            matching.descriptions.push_back(std::move(*nextReply++));
        }
    }
    for (const DbFrame& frame : claimed) {
        if (!matchedIds.contains(frame.id)) {
            matching.unmatched.push_back(frame);
        }
    }
    return matching;
}

std::string oneDecimal(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

std::string_view FrameAnalyzer::rawValue(AnalysisPhase phase) {
    switch (phase) {
        case AnalysisPhase::idle:
            return "idle";
        case AnalysisPhase::claiming:
            return "claiming";
        case AnalysisPhase::inferring:
            return "vlm_inference";
        case AnalysisPhase::saving:
            return "saving_observations";
        case AnalysisPhase::extractingEntities:
            return "entity_extraction";
    }
    return "idle";
}

std::optional<FrameAnalyzer::AnalysisPhase> FrameAnalyzer::phaseFromRawValue(std::string_view text) {
    for (AnalysisPhase phase : {AnalysisPhase::idle, AnalysisPhase::claiming, AnalysisPhase::inferring,
                                AnalysisPhase::saving, AnalysisPhase::extractingEntities}) {
        if (rawValue(phase) == text) {
            return phase;
        }
    }
    return std::nullopt;
}

std::int32_t FrameAnalyzer::batchSizeSetting(const Environment& environment) {
    return static_cast<std::int32_t>(settings::read(environment, settings::kAnalyzeBatchSize));
}

FrameAnalyzer::FrameAnalyzer(Executor executor, Collaborators collaborators, std::int32_t batchSize,
                             const Clock& clock, Tracer& tracer)
    : Actor(std::move(executor)),
      frameStore_(collaborators.frameStore),
      observationStore_(collaborators.observationStore),
      queue_(collaborators.queue),
      entityExtractor_(collaborators.entityExtractor),
      entityStore_(collaborators.entityStore),
      batchSize_(batchSize),
      clock_(clock),
      tracer_(tracer) {}

asio::awaitable<bool> FrameAnalyzer::produceWork() {
    return onActor(produceWorkOnStrand());
}

asio::awaitable<FrameAnalyzer::AnalysisPhase> FrameAnalyzer::currentPhase() {
    return onActor(
        [](FrameAnalyzer* self) -> asio::awaitable<AnalysisPhase> { co_return self->phase_; }(this));
}

asio::awaitable<std::optional<Clock::TimePoint>> FrameAnalyzer::currentPhaseSince() {
    return onActor([](FrameAnalyzer* self) -> asio::awaitable<std::optional<Clock::TimePoint>> {
        co_return self->phaseSince_;
    }(this));
}

asio::awaitable<void> FrameAnalyzer::wakeHint() {
    co_return;
}

asio::awaitable<bool> FrameAnalyzer::produceWorkOnStrand() {
    const CycleResult result = co_await analyzeOnce();
    switch (result.outcome) {
        case Outcome::analyzed:
            co_await queue_.signalHeavyWorkCompleted();
            co_return true;
        case Outcome::settled:
            co_return true;
        case Outcome::noWork:
        case Outcome::failed:
            co_return false;
        case Outcome::circuitOpen:
            if (onBridgeDied_) {
                onBridgeDied_();
            }
            throw InferenceWorkerError::workerDied();
    }
    co_return false;
}

void FrameAnalyzer::enterPhase(AnalysisPhase phase) {
    phase_ = phase;
    phaseSince_ = phase == AnalysisPhase::idle ? std::nullopt : std::optional(clock_.now());
}

asio::awaitable<FrameAnalyzer::CycleResult> FrameAnalyzer::analyzeOnce() {
    // 1. Claim.
    enterPhase(AnalysisPhase::claiming);
    std::vector<DbFrame> claimed;
    {
        auto claimSection = tracer_.section("Claim Frames");
        try {
            claimed = frameStore_.claimFrames(batchSize_);
        } catch (const std::exception& error) {
            claimSection.end();
            log(std::string("[FrameAnalyzer] Failed to claim frames: ") + error.what());
            enterPhase(AnalysisPhase::idle);
            co_return CycleResult{Outcome::failed};
        }
    }
    if (claimed.empty()) {
        enterPhase(AnalysisPhase::idle);
        co_return CycleResult{Outcome::noWork};
    }
    if (auto settled = co_await settleAlreadyObserved(claimed)) {
        enterPhase(AnalysisPhase::idle);
        co_return *settled;
    }

    // 2. Infer: the whole batch is one realtime job.
    const Clock::TimePoint inferenceStart = clock_.now();
    enterPhase(AnalysisPhase::inferring);
    std::vector<FrameDescription> replies;
    std::exception_ptr jobError;
    {
        auto inferenceSection = tracer_.section("VLM Inference");
        try {
            replies = co_await queue_.analyzeFrames(claimed);
        } catch (...) {
            jobError = std::current_exception();
        }
    }
    // 3. A failed job.
    if (jobError) {
        const CycleResult result = handleJobError(claimed, jobError);
        enterPhase(AnalysisPhase::idle);
        co_return result;
    }

    // 4. Match.
    Matching matching = matchReplyToFrames(claimed, std::move(replies));
    const std::size_t matchedCount = matching.frames.size();

    // 5.-8. Save, extract entities, mark analysed; skipped when nothing matched.
    std::size_t keptEntities = 0;
    if (matchedCount > 0) {
        enterPhase(AnalysisPhase::saving);
        auto saveSection = tracer_.section("Save Observations");
        std::vector<std::string> observationIds;
        std::exception_ptr saveError;
        try {
            observationIds =
                co_await observationStore_.saveObservations(matching.frames, matching.descriptions);
        } catch (...) {
            saveError = std::current_exception();
        }
        if (saveError) {
            log("[FrameAnalyzer] DB write error: " + describeFailure(saveError));
            markFramesFailed(claimed, /*logFailures=*/false);
            saveSection.end();
            enterPhase(AnalysisPhase::idle);
            co_return CycleResult{Outcome::failed};
        }
        if (entityExtractor_ != nullptr && entityStore_ != nullptr) {
            keptEntities = co_await extractAndSaveEntities(observationIds, matching.descriptions);
        }
        markFramesAnalyzed(idsOf(matching.frames));
        saveSection.end();
    }

    // 9. Frames no reply line covered count one failed attempt.
    if (!matching.unmatched.empty()) {
        log("[FrameAnalyzer] Partial parse: " + std::to_string(matchedCount) + "/" +
            std::to_string(claimed.size()) + " matched, " + std::to_string(matching.unmatched.size()) +
            " marked for retry");
        markFramesFailed(matching.unmatched, /*logFailures=*/true);
    }

    // 10. Summary.
    if (matchedCount > 0) {
        const double seconds = std::chrono::duration<double>(clock_.now() - inferenceStart).count();
        std::string summary =
            "[FrameAnalyzer] " + std::to_string(matchedCount) + " frames in " + oneDecimal(seconds) + "s";
        if (keptEntities >= 1) {
            summary += " → " + std::to_string(keptEntities) + " entities";
        }
        log(summary);
    }
    enterPhase(AnalysisPhase::idle);
    co_return CycleResult{Outcome::analyzed, matchedCount};
}

asio::awaitable<std::optional<FrameAnalyzer::CycleResult>> FrameAnalyzer::settleAlreadyObserved(
    std::vector<DbFrame>& claimed) {
    std::vector<std::string> observed;
    std::exception_ptr lookupError;
    try {
        observed = co_await observationStore_.observedFrameIds(idsOf(claimed));
    } catch (...) {
        lookupError = std::current_exception();
    }
    if (lookupError) {
        // Describing the batch without knowing could save a second observation for a frame.
        log("[FrameAnalyzer] Failed to check claimed frames for observations: " +
            describeFailure(lookupError));
        releaseFrames(claimed);
        co_return CycleResult{Outcome::failed};
    }
    if (observed.empty()) {
        co_return std::nullopt;
    }
    log("[FrameAnalyzer] " + std::to_string(observed.size()) +
        " claimed frames already have observations — marking them analyzed");
    const bool marked = markFramesAnalyzed(observed);
    const std::unordered_set<std::string> settled(observed.begin(), observed.end());
    std::erase_if(claimed, [&](const DbFrame& frame) { return settled.contains(frame.id); });
    if (claimed.empty()) {
        // A mark that did not stick brings the same frames back: let the demand loop back off.
        co_return CycleResult{marked ? Outcome::settled : Outcome::failed};
    }
    co_return std::nullopt;
}

FrameAnalyzer::CycleResult FrameAnalyzer::handleJobError(const std::vector<DbFrame>& claimed,
                                                         std::exception_ptr error) {
    const std::string count = std::to_string(claimed.size());
    try {
        std::rethrow_exception(error);
    } catch (const InferenceWorkerError& workerError) {
        if (workerError.cause() == InferenceWorkerError::Cause::notStarted) {
            releaseFrames(claimed);
            log("[FrameAnalyzer] Bridge not ready yet — released " + count + " frames for retry");
            return {Outcome::noWork};
        }
        if (workerError.cause() == InferenceWorkerError::Cause::stopped) {
            // The recorder ended the bridge (a quit, a rebuild): the batch is as good as before.
            releaseFrames(claimed);
            log("[FrameAnalyzer] Bridge stopped by the recorder — released " + count + " frames for retry");
            return {Outcome::noWork};
        }
        if (workerError.cause() == InferenceWorkerError::Cause::workerDied) {
            if (workerError.diedDuringRequest()) {
                // The batch may be what killed the model: count the attempt, or it comes back first
                // after every restart and analysis never gets past it.
                log("[FrameAnalyzer] Bridge died during inference — marking " + count +
                    " frames failed, stopping");
                markFramesFailed(claimed, /*logFailures=*/true);
                return {Outcome::circuitOpen};
            }
            releaseFrames(claimed);
            log("[FrameAnalyzer] Inference queue circuit open — released " + count + " frames, stopping");
            log("[FrameAnalyzer] Frames will accumulate; backpressure will eventually pause capture");
            return {Outcome::circuitOpen};
        }
    } catch (...) {
    }
    if (isCancellation(error)) {
        // The queue handed the waiting job back (a quit, or the demand loop stopped) before it ran.
        releaseFrames(claimed);
        log("[FrameAnalyzer] Inference cancelled — released " + count + " frames for retry");
        return {Outcome::noWork};
    }
    log("[FrameAnalyzer] VLM inference error: " + describeFailure(error));
    markFramesFailed(claimed, /*logFailures=*/true);
    return {Outcome::failed};
}

asio::awaitable<std::size_t> FrameAnalyzer::extractAndSaveEntities(
    const std::vector<std::string>& observationIds, const std::vector<FrameDescription>& descriptions) {
    enterPhase(AnalysisPhase::extractingEntities);
    auto extractSection = tracer_.section("GLiNER Extract");
    std::vector<std::string> texts;
    texts.reserve(descriptions.size());
    for (const FrameDescription& description : descriptions) {
        texts.push_back(description.description);
    }
    std::vector<std::vector<entities::ExtractedEntity>> found;
    std::exception_ptr extractError;
    try {
        found = co_await entityExtractor_->extract(std::move(texts));
    } catch (...) {
        extractError = std::current_exception();
    }
    if (extractError) {
        log("[FrameAnalyzer] Entity extraction error (non-fatal): " + describeFailure(extractError));
        co_return 0;
    }
    if (found.size() != observationIds.size()) {
        log("[FrameAnalyzer] Entity extraction returned " + std::to_string(found.size()) + " batches for " +
            std::to_string(observationIds.size()) + " observations — skipping entity save");
        co_return 0;
    }
    std::vector<std::string> attempted;
    std::size_t rawCount = 0;
    std::size_t keptCount = 0;
    for (std::size_t k = 0; k < observationIds.size(); ++k) {
        if (found[k].empty()) {
            attempted.push_back(observationIds[k]);
            continue;
        }
        rawCount += found[k].size();
        std::vector<entities::ExtractedEntity> kept =
            entities::EntityFilter::apply(found[k], kMinEntityConfidence);
        const std::size_t keptHere = kept.size();
        std::exception_ptr saveError;
        try {
            co_await entityStore_->saveEntities(observationIds[k], std::move(kept));
        } catch (...) {
            saveError = std::current_exception();
        }
        if (saveError) {
            log("[FrameAnalyzer] Failed to save entities for obs " + observationIds[k] + ": " +
                describeFailure(saveError));
            continue;
        }
        attempted.push_back(observationIds[k]);
        keptCount += keptHere;
    }
    if (keptCount != rawCount) {
        log("[FrameAnalyzer] Entity extraction returned " + std::to_string(found.size()) + " batches, " +
            std::to_string(rawCount) + " raw entities, " + std::to_string(keptCount) + " after filtering");
    }
    if (!attempted.empty()) {
        try {
            co_await observationStore_.markEntityExtractionAttempted(std::move(attempted));
        } catch (const std::exception& error) {
            log(std::string("[FrameAnalyzer] Failed to mark entity extraction attempted: ") + error.what());
        }
    }
    co_return keptCount;
}

bool FrameAnalyzer::markFramesAnalyzed(const std::vector<std::string>& ids) {
    // Tried twice: frames left waiting after their observations were saved come back in a later
    // claim, which then only marks them (settleAlreadyObserved), but a second try usually spares that.
    for (int attempt = 1;; ++attempt) {
        try {
            frameStore_.markFramesAnalyzed(ids);
            return true;
        } catch (const std::exception& error) {
            if (attempt == 2) {
                log(std::string("[FrameAnalyzer] Failed to mark frames analyzed: ") + error.what());
                return false;
            }
        }
    }
}

void FrameAnalyzer::markFramesFailed(const std::vector<DbFrame>& frames, bool logFailures) {
    for (const DbFrame& frame : frames) {
        try {
            frameStore_.markFrameFailed(frame.id);
        } catch (const std::exception& error) {
            if (logFailures) {
                log("[FrameAnalyzer] Failed to mark frame " + frame.id + " as failed: " + error.what());
            }
        }
    }
}

void FrameAnalyzer::releaseFrames(const std::vector<DbFrame>& frames) {
    try {
        frameStore_.releaseFrames(idsOf(frames));
    } catch (...) {
        // Releasing writes nothing; a failure leaves the frames waiting, which is what it is for.
    }
}

}  // namespace orvalen::analysis
