// EntityBackfiller.h: gives entities to observations saved without an entity-extraction attempt (for
// example while no extractor existed). Walks them oldest first in batches, one extractor call per
// batch, filters each observation's entities (EntityFilter, at 0.5), saves what passes and marks
// every handled observation attempted ("completed"), or "failed" when its save failed, so that no
// observation is handled twice. The recorder builds one per analysis pipeline (batches of 50) and
// runs run() once in a task of its own; the pipeline monitor reads progress().
//
// A run ends when no unattempted observation is left, when the extractor returns a different number
// of lists than texts (that batch is left unmarked), or at the first failure of the fetch, the
// extractor or a mark call, which is logged and stops it (what was marked stays marked). A failed
// save only marks its one observation failed. run() never throws.
//
// Actor on its strand: run() gives the strand up at every store and extractor call and once after
// each batch, so progress() answers while a run works. Log lines begin "[EntityBackfiller] "; each
// batch is a traced section "Backfill Batch".
#pragma once

#include <Entities/EntityExtraction.port.h>
#include <Foundation/Actor.h>
#include <Foundation/Tracing.h>
#include <Store/EntityStore.port.h>
#include <Store/ObservationStore.port.h>

#include <asio.hpp>

#include <cstdint>

namespace orvalen::entities {

class EntityBackfiller final : public Actor {
public:
    static constexpr std::int32_t kDefaultBatchSize = 50;
    static constexpr double kMinConfidence = 0.5;

    struct BackfillProgress {
        bool active = false;         // run() is working
        std::int64_t attempted = 0;  // observations the current run marked attempted or failed
        std::int64_t enriched = 0;   // observations of the current run that got at least one entity
        friend bool operator==(const BackfillProgress&, const BackfillProgress&) = default;
    };

    // The stores and the extractor outlive the backfiller. No I/O here.
    EntityBackfiller(Executor executor, store::ObservationStore& obsStore, EntityExtractionPort& extractor,
                     store::EntityStore& entityStore, std::int32_t batchSize = kDefaultBatchSize,
                     Tracer& tracer = Tracer::fromEnvironment());

    // Returns when the backfill finished or stopped; never throws.
    asio::awaitable<void> run();
    // The last run's counts stay until the next run starts.
    asio::awaitable<BackfillProgress> progress();

private:
    enum class BatchOutcome { handled, finished, stopped };

    // On strand_.
    asio::awaitable<void> runOnStrand();
    asio::awaitable<BatchOutcome> backfillBatch(std::int64_t& runningTotal);

    store::ObservationStore& obsStore_;
    EntityExtractionPort& extractor_;
    store::EntityStore& entityStore_;
    const std::int32_t batchSize_;
    Tracer& tracer_;
    BackfillProgress progress_;  // strand
};

}  // namespace orvalen::entities
