// CompactedBlockAssembly.h: the row a group of raw blocks becomes, either a new compacted block or
// an anchor (an existing compacted block) with the group folded in. Both take the span and the
// observation count over their blocks, the group's label and summary, the group's activity (else
// the most frequent one), the group's apps and topics when it lists any (else the sorted unions),
// recording id "__recorder__" and context ids "[]". They differ in the effort: a new block counts
// its raw blocks' durations, a merge adds up the stored efforts of the anchor and the raw blocks.
// Pure functions; the compactor writes the result with TopicBlockStore::applyCompaction.
#pragma once

#include <Language/Prompts.h>
#include <TopicBlocks/TopicBlockRecords.h>

#include <string>
#include <vector>

namespace orvalen::topicblocks {

// `id`: the new block's ("tb-" and a fresh upper-case UUID). `absorbed` is never empty.
TopicBlockInsert assembleNewCompactedBlock(std::string id, const std::vector<TopicBlockForGrouping>& absorbed,
                                           const language::Prompts::CompactionGroup& group);

// Keeps the anchor's id; the anchor counts as one more block in the tallies.
TopicBlockInsert assembleMergedAnchor(const TopicBlockForGrouping& anchor,
                                      const std::vector<TopicBlockForGrouping>& absorbed,
                                      const language::Prompts::CompactionGroup& group);

}  // namespace orvalen::topicblocks
