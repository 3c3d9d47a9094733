// TopicBlockCompactor.h: turns pending raw topic blocks into work threads. It takes a chunk of raw
// blocks, asks the language model to group them into new work threads or into existing compacted
// blocks lying inside the chunk's span (anchors), and writes each group with one transaction of the
// store (TopicBlockStore::applyCompaction); when the reply yields no group it groups the chunk
// itself (FallbackGrouping.h). Two ways in: produceWork(), by which it is a WorkProducer that the
// inference queue's demand loop calls when model capacity is free (priority normal, newest blocks
// first), and flush(from, to), which compacts a range day by day at priority critical.
//
// Nothing in the recorder's start-up creates a compactor or registers it with the queue yet.
//
// Actor on strand_: produceWork() and flush() run there and give it up at every await, so one may
// start while the other waits for the model. The gate lets one compaction at a time (from reading
// a chunk to writing its last group) proceed, so no pending block is taken by two at once. Log
// lines begin "[TopicBlockCompactor] ".
#pragma once

#include <Analysis/InferenceQueue.h>
#include <Analysis/WorkProducer.port.h>
#include <Foundation/Actor.h>
#include <Language/Prompts.h>
#include <TopicBlocks/CompactionGate.h>
#include <TopicBlocks/PrioritizedTextGeneration.port.h>
#include <TopicBlocks/TopicBlockStore.port.h>

#include <OrvalenFoundation/Clock.h>
#include <OrvalenTime/LocalCalendar.h>

#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace orvalen::topicblocks {

class TopicBlockCompactor final : public analysis::WorkProducer, public Actor {
public:
    using Priority = analysis::InferenceQueue::Priority;

    // The outcome of compacting one chunk (or, from compactDay, of a day's chunks).
    struct CompactionResult {
        std::int64_t createdCount = 0;    // new compacted blocks
        std::int64_t mergedCount = 0;     // merges into anchors
        std::int64_t compactedCount = 0;  // raw blocks absorbed

        CompactionResult& operator+=(const CompactionResult& other);
        friend bool operator==(const CompactionResult&, const CompactionResult&) = default;
    };

    static constexpr int kMaxReplyTokens = 4000;

    // tbStore, textGeneration and clock outlive the compactor; the calendar (the user's zone, or a
    // given one in tests) is used only on the compactor's strand. minRawBlocks: the fewest pending
    // blocks for which produceWork() compacts; chunkSize: the most raw blocks in one model call.
    // Either below 1 acts as 1.
    TopicBlockCompactor(Executor executor, TopicBlockStore& tbStore,
                        PrioritizedTextGeneration& textGeneration, std::int32_t minRawBlocks,
                        std::int32_t chunkSize, const Clock& clock, std::unique_ptr<LocalCalendar> calendar);

    // Compacts the newest pending chunk when it holds at least minRawBlocks blocks: true when it
    // ran a compaction, whatever that wrote; false when there were too few blocks (the model is not
    // asked). Throws the first error of the store or the model, unchanged.
    asio::awaitable<bool> produceWork() override;

    // Compacts the pending blocks lying wholly inside one local calendar day, for each day from the
    // start of the day holding `from` up to `to` (seconds since 1970), each day's window ending at
    // the next local midnight or at `to`. A block that crosses midnight belongs to no window and
    // stays pending; their number is logged. Bounds that are not finite instants the calendar can
    // place are logged and do nothing. Throws like produceWork(); the days after a failure are
    // left alone.
    asio::awaitable<void> flush(double from, double to);

private:
    asio::awaitable<bool> produceWorkOnStrand();
    asio::awaitable<void> flushOnStrand(double from, double to);
    asio::awaitable<CompactionResult> compactDay(double from, double to, Priority priority,
                                                 std::int32_t minBlocks);
    asio::awaitable<CompactionResult> compactRange(double from, double to,
                                                   std::vector<TopicBlockForGrouping> rawBlocks,
                                                   Priority priority);
    asio::awaitable<void> createCompactedBlock(const std::vector<TopicBlockForGrouping>& absorbedBlocks,
                                               const language::Prompts::CompactionGroup& group);
    // Returns the anchor as it reads after the merge, for a later group of the same chunk.
    asio::awaitable<TopicBlockForGrouping> mergeIntoAnchor(
        const TopicBlockForGrouping& anchor, const std::vector<TopicBlockForGrouping>& absorbedBlocks,
        const language::Prompts::CompactionGroup& group);
    asio::awaitable<void> logBlocksAcrossMidnight(double from, double to);
    bool calendarPlaces(double instant) const;

    TopicBlockStore& tbStore_;
    PrioritizedTextGeneration& textGeneration_;
    const std::int32_t minRawBlocks_;
    const std::int32_t chunkSize_;
    const Clock& clock_;
    std::unique_ptr<LocalCalendar> calendar_;  // strand
    CompactionGate gate_;                      // strand
};

}  // namespace orvalen::topicblocks
