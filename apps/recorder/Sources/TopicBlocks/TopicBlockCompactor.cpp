// TopicBlockCompactor.cpp: see TopicBlockCompactor.h.
#include <TopicBlocks/TopicBlockCompactor.h>

#include <Foundation/Log.h>
#include <Foundation/Uuid.h>
#include <TopicBlocks/CompactedBlockAssembly.h>
#include <TopicBlocks/CompactorLogText.h>
#include <TopicBlocks/FallbackGrouping.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string>

namespace orvalen::topicblocks {

namespace {

using language::Prompts;

language::Prompts::TopicBlockForGrouping toPromptBlock(const TopicBlockForGrouping& block) {
    return {block.id,    block.fromTs,         block.toTs, block.duration, block.activityType,
            block.label, block.keyDescription, block.apps, block.topics};
}

std::vector<Prompts::TopicBlockForGrouping> toPromptBlocks(const std::vector<TopicBlockForGrouping>& blocks) {
    std::vector<Prompts::TopicBlockForGrouping> converted;
    converted.reserve(blocks.size());
    std::transform(blocks.begin(), blocks.end(), std::back_inserter(converted), toPromptBlock);
    return converted;
}

std::set<std::string> idSet(const std::vector<TopicBlockForGrouping>& blocks) {
    std::set<std::string> ids;
    for (const TopicBlockForGrouping& block : blocks) {
        ids.insert(block.id);
    }
    return ids;
}

std::vector<std::string> idList(const std::vector<TopicBlockForGrouping>& blocks) {
    std::vector<std::string> ids;
    ids.reserve(blocks.size());
    for (const TopicBlockForGrouping& block : blocks) {
        ids.push_back(block.id);
    }
    return ids;
}

}  // namespace

TopicBlockCompactor::CompactionResult& TopicBlockCompactor::CompactionResult::operator+=(
    const CompactionResult& other) {
    createdCount += other.createdCount;
    mergedCount += other.mergedCount;
    compactedCount += other.compactedCount;
    return *this;
}

TopicBlockCompactor::TopicBlockCompactor(Executor executor, TopicBlockStore& tbStore,
                                         PrioritizedTextGeneration& textGeneration, std::int32_t minRawBlocks,
                                         std::int32_t chunkSize, const Clock& clock,
                                         std::unique_ptr<LocalCalendar> calendar)
    : Actor(std::move(executor)),
      tbStore_(tbStore),
      textGeneration_(textGeneration),
      // Below 1 an empty chunk would count as work: the model would be asked about nothing.
      minRawBlocks_(std::max<std::int32_t>(minRawBlocks, 1)),
      // A limit below 1 would read nothing (0) or every pending block (SQLite's negative limit).
      chunkSize_(std::max<std::int32_t>(chunkSize, 1)),
      clock_(clock),
      calendar_(std::move(calendar)),
      gate_(strand_) {}

asio::awaitable<bool> TopicBlockCompactor::produceWork() {
    return onActor(produceWorkOnStrand());
}

asio::awaitable<bool> TopicBlockCompactor::produceWorkOnStrand() {
    const CompactionGate::Turn turn = co_await gate_.enter();
    const std::vector<TopicBlockForGrouping> chunk = co_await tbStore_.fetchNextPendingChunk(chunkSize_);
    if (chunk.size() < static_cast<std::size_t>(minRawBlocks_)) {
        co_return false;
    }
    double from = chunk.front().fromTs;
    double to = chunk.front().toTs;
    for (const TopicBlockForGrouping& block : chunk) {
        from = std::min(from, block.fromTs);
        to = std::max(to, block.toTs);
    }
    co_await compactRange(from, to, chunk, Priority::normal);
    co_return true;
}

asio::awaitable<void> TopicBlockCompactor::flush(double from, double to) {
    return onActor(flushOnStrand(from, to));
}

bool TopicBlockCompactor::calendarPlaces(double instant) const {
    // Outside the calendar's years ICU clamps the instant, and its day would not hold it.
    constexpr double kTwoDaysSeconds = std::chrono::duration<double>(std::chrono::days(2)).count();
    if (!std::isfinite(instant)) {
        return false;
    }
    const double dayStart = calendar_->startOfDay(instant);
    return dayStart <= instant && instant - dayStart < kTwoDaysSeconds;
}

asio::awaitable<void> TopicBlockCompactor::flushOnStrand(double from, double to) {
    log("[TopicBlockCompactor] Flush requested for range " + decimalText(from) + " - " + decimalText(to));
    // A bound that is not a number never ends the day loop; one beyond the calendar's years would
    // walk millions of days.
    if (!calendarPlaces(from) || !calendarPlaces(to)) {
        log("[TopicBlockCompactor] Flush skipped: " + decimalText(from) + " - " + decimalText(to) +
            " is not a range of instants");
        co_return;
    }
    const double firstDayStart = calendar_->startOfDay(from);
    for (double dayStart = firstDayStart; dayStart <= to;) {
        const double dayEnd = calendar_->addDays(dayStart, 1);  // 23 or 25 hours across a clock change
        if (!(dayEnd > dayStart)) {
            break;  // the end of the calendar's years: no later day to go to
        }
        co_await compactDay(dayStart, std::min(dayEnd, to), Priority::critical, 1);
        dayStart = dayEnd;
    }
    co_await logBlocksAcrossMidnight(firstDayStart, to);
}

asio::awaitable<TopicBlockCompactor::CompactionResult> TopicBlockCompactor::compactDay(
    double from, double to, Priority priority, std::int32_t minBlocks) {
    CompactionResult day;
    for (;;) {
        const CompactionGate::Turn turn = co_await gate_.enter();
        const std::vector<TopicBlockForGrouping> chunk =
            co_await tbStore_.fetchForCompaction(from, to, chunkSize_);
        if (chunk.empty() || chunk.size() < static_cast<std::size_t>(minBlocks)) {
            break;
        }
        const CompactionResult pass = co_await compactRange(from, to, chunk, priority);
        day += pass;
        // A short chunk was the day's last. Every pass absorbs a block, so a full chunk is read
        // again; a pass that absorbed none would read the same chunk for ever.
        if (chunk.size() < static_cast<std::size_t>(chunkSize_) || pass.compactedCount == 0) {
            break;
        }
    }
    if (day.compactedCount > 0) {
        log("[TopicBlockCompactor] Flush: compacted " + std::to_string(day.compactedCount) +
            " block(s) for day " + utcInstantText(from));
    }
    co_return day;
}

asio::awaitable<void> TopicBlockCompactor::logBlocksAcrossMidnight(double from, double to) {
    const std::vector<TopicBlockForGrouping> pending = co_await tbStore_.fetchForCompaction(from, to);
    const auto across =
        std::count_if(pending.begin(), pending.end(), [this](const TopicBlockForGrouping& block) {
            return block.toTs > calendar_->addDays(calendar_->startOfDay(block.fromTs), 1);
        });
    if (across > 0) {
        log("[TopicBlockCompactor] Flush: " + std::to_string(across) +
            " pending block(s) cross local midnight and stay pending");
    }
}

asio::awaitable<TopicBlockCompactor::CompactionResult> TopicBlockCompactor::compactRange(
    double from, double to, std::vector<TopicBlockForGrouping> rawBlocks, Priority priority) {
    const std::vector<TopicBlockForGrouping> anchors = co_await tbStore_.fetchCompactedAnchors(from, to);
    const std::string prompt = Prompts::compaction(toPromptBlocks(rawBlocks), toPromptBlocks(anchors));
    const std::string reply = co_await textGeneration_.generate(prompt, kMaxReplyTokens, priority);
    std::vector<Prompts::CompactionGroup> groups =
        Prompts::parseCompactionResponse(reply, idSet(rawBlocks), idSet(anchors));
    if (groups.empty()) {
        log("[TopicBlockCompactor] WARN: 0 groups parsed from LLM response \u2014 falling back to "
            "deterministic "
            "grouping");
        groups = fallbackDeterministicGrouping(rawBlocks);
    }
    if (groups.empty()) {
        log("[TopicBlockCompactor] WARN: 0 groups available after fallback \u2014 skipping compaction");
        co_return CompactionResult{};
    }

    std::map<std::string, const TopicBlockForGrouping*> rawById;
    for (const TopicBlockForGrouping& block : rawBlocks) {
        rawById.emplace(block.id, &block);
    }
    // Anchors as they stand now: a second group naming one merges into the first one's result.
    std::map<std::string, TopicBlockForGrouping> anchorById;
    for (const TopicBlockForGrouping& anchor : anchors) {
        anchorById.emplace(anchor.id, anchor);
    }
    std::set<std::string> absorbedIds;  // a raw block goes to the first group that names it
    CompactionResult result;
    for (const Prompts::CompactionGroup& group : groups) {
        std::vector<TopicBlockForGrouping> absorbed;
        for (const std::string& id : group.blockIds) {
            const auto raw = rawById.find(id);
            if (raw != rawById.end() && absorbedIds.insert(id).second) {
                absorbed.push_back(*raw->second);
            }
        }
        if (absorbed.empty()) {
            continue;
        }
        const auto anchor = group.anchorId ? anchorById.find(*group.anchorId) : anchorById.end();
        if (anchor != anchorById.end()) {
            anchor->second = co_await mergeIntoAnchor(anchor->second, absorbed, group);
            ++result.mergedCount;
        } else {
            co_await createCompactedBlock(absorbed, group);
            ++result.createdCount;
        }
        result.compactedCount += static_cast<std::int64_t>(absorbed.size());
    }
    co_return result;
}

asio::awaitable<void> TopicBlockCompactor::createCompactedBlock(
    const std::vector<TopicBlockForGrouping>& absorbedBlocks, const Prompts::CompactionGroup& group) {
    const TopicBlockInsert block = assembleNewCompactedBlock("tb-" + makeUuid(), absorbedBlocks, group);
    const std::int64_t moved =
        co_await tbStore_.applyCompaction(block, clock_.secondsSince1970(), idList(absorbedBlocks));
    log("[TopicBlockCompactor] Created compacted block " + block.id + ": " +
        std::to_string(absorbedBlocks.size()) + " raw -> " + std::to_string(moved) + " obs reassigned");
}

asio::awaitable<TopicBlockForGrouping> TopicBlockCompactor::mergeIntoAnchor(
    const TopicBlockForGrouping& anchor, const std::vector<TopicBlockForGrouping>& absorbedBlocks,
    const Prompts::CompactionGroup& group) {
    const TopicBlockInsert block = assembleMergedAnchor(anchor, absorbedBlocks, group);
    const std::int64_t moved =
        co_await tbStore_.applyCompaction(block, clock_.secondsSince1970(), idList(absorbedBlocks));
    log("[TopicBlockCompactor] Merged " + std::to_string(absorbedBlocks.size()) +
        " raw block(s) into anchor " + anchor.id + ": " + std::to_string(moved) + " obs reassigned");
    co_return groupingViewOf(block);
}

}  // namespace orvalen::topicblocks
