// FallbackGrouping.h: how the compactor groups a chunk of raw blocks itself when the model's reply
// yields no group, so that every raw block still ends up in a work thread. Blocks are chained in
// time order by the apps they share; a run of blocks without apps continues while the activity type
// stays the same. The groups never name an anchor, so each becomes a new compacted block. Pure
// functions; any thread.
#pragma once

#include <Language/Prompts.h>
#include <TopicBlocks/TopicBlockRecords.h>

#include <optional>
#include <vector>

namespace orvalen::topicblocks {

// Every block in exactly one group; groups in the order of their first block's start. Blocks that
// start at the same time keep their input order.
std::vector<language::Prompts::CompactionGroup> fallbackDeterministicGrouping(
    const std::vector<TopicBlockForGrouping>& rawBlocks);

// One group of the given blocks, labelled and summarised by the first of them ("Grouped Activity"
// and "Continuously recorded activity." when it has no label or description); nullopt for none.
std::optional<language::Prompts::CompactionGroup> createFallbackGroup(
    const std::vector<TopicBlockForGrouping>& blocks);

}  // namespace orvalen::topicblocks
