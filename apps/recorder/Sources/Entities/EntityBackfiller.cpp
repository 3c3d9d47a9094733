#include "EntityBackfiller.h"

#include <Entities/EntityFilter.h>
#include <Foundation/CaughtFailure.h>
#include <Foundation/Log.h>

#include <string>
#include <utility>
#include <vector>

namespace orvalen::entities {
namespace {

void logStopped(const std::exception_ptr& error) {
    log("[EntityBackfiller] Error (non-fatal): " + describeFailure(error) + ". Backfill stopped.");
}

}  // namespace

EntityBackfiller::EntityBackfiller(Executor executor, store::ObservationStore& obsStore,
                                   EntityExtractionPort& extractor, store::EntityStore& entityStore,
                                   std::int32_t batchSize, Tracer& tracer)
    : Actor(std::move(executor)),
      obsStore_(obsStore),
      extractor_(extractor),
      entityStore_(entityStore),
      batchSize_(batchSize),
      tracer_(tracer) {}

asio::awaitable<void> EntityBackfiller::run() {
    return onActor(runOnStrand());
}

asio::awaitable<EntityBackfiller::BackfillProgress> EntityBackfiller::progress() {
    return onActor(
        [](EntityBackfiller* self) -> asio::awaitable<BackfillProgress> { co_return self->progress_; }(this));
}

asio::awaitable<void> EntityBackfiller::runOnStrand() {
    log("[EntityBackfiller] Checking for unenriched observations...");
    progress_ = {true, 0, 0};
    std::int64_t runningTotal = 0;
    while (co_await backfillBatch(runningTotal) == BatchOutcome::handled) {
        // Let the frame analyzer's calls and the monitor's reads in before the next batch.
        co_await asio::post(strand_, asio::use_awaitable);
    }
    progress_.active = false;
}

asio::awaitable<EntityBackfiller::BatchOutcome> EntityBackfiller::backfillBatch(std::int64_t& runningTotal) {
    std::vector<store::UnenrichedObservation> batch;
    std::exception_ptr error;
    try {
        batch = co_await obsStore_.fetchUnenrichedObservations(batchSize_);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        logStopped(error);
        co_return BatchOutcome::stopped;
    }
    if (batch.empty()) {
        if (runningTotal > 0) {
            log("[EntityBackfiller] Backfill complete. Attempted " + std::to_string(runningTotal) +
                " observations.");
        } else {
            log("[EntityBackfiller] All observations already attempted — nothing to do.");
        }
        co_return BatchOutcome::finished;
    }

    auto section = tracer_.section("Backfill Batch");
    std::vector<std::string> texts;
    texts.reserve(batch.size());
    for (const store::UnenrichedObservation& observation : batch) {
        texts.push_back(observation.description);
    }
    std::vector<std::vector<ExtractedEntity>> found;
    try {
        found = co_await extractor_.extract(std::move(texts));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        logStopped(error);
        co_return BatchOutcome::stopped;
    }
    if (found.size() != batch.size()) {
        log("[EntityBackfiller] Extractor returned " + std::to_string(found.size()) + " results for " +
            std::to_string(batch.size()) + " texts — aborting batch.");
        co_return BatchOutcome::stopped;
    }

    std::vector<std::string> attempted;
    std::vector<std::string> failed;
    std::int64_t batchEnriched = 0;
    for (std::size_t k = 0; k < batch.size(); ++k) {
        std::vector<ExtractedEntity> filtered = EntityFilter::apply(found[k], kMinConfidence);
        if (filtered.empty()) {
            attempted.push_back(batch[k].id);
            continue;
        }
        std::exception_ptr saveError;
        try {
            co_await entityStore_.saveEntities(batch[k].id, std::move(filtered));
        } catch (...) {
            saveError = std::current_exception();
        }
        if (saveError) {
            log("[EntityBackfiller] Failed to save entities for obs " + batch[k].id + ": " +
                describeFailure(saveError) + " — marking failed for startup backfill.");
            failed.push_back(batch[k].id);
            continue;
        }
        attempted.push_back(batch[k].id);
        ++batchEnriched;
    }

    const std::int64_t handled = static_cast<std::int64_t>(attempted.size() + failed.size());
    const std::size_t failedCount = failed.size();
    try {
        if (!attempted.empty()) {
            co_await obsStore_.markEntityExtractionAttempted(std::move(attempted));
        }
        if (!failed.empty()) {
            co_await obsStore_.markEntityExtractionFailed(std::move(failed));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        logStopped(error);
        co_return BatchOutcome::stopped;
    }
    runningTotal += handled;
    progress_ = {true, runningTotal, progress_.enriched + batchEnriched};
    log("[EntityBackfiller] Progress: " + std::to_string(runningTotal) + " attempted, " +
        std::to_string(batchEnriched) + " with entities, " + std::to_string(failedCount) +
        " failed saves in last batch.");
    co_return BatchOutcome::handled;
}

}  // namespace orvalen::entities
