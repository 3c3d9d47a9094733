// BlockTallies.h: what a set of topic blocks has in common, for the fallback grouping and for
// compacted blocks: the most frequent activity type and the unions of apps and of topics. Texts
// are compared exactly (case-sensitive); unions are sorted by Unicode code points, which for UTF-8
// is the order of the bytes. Pure functions; any thread.
#pragma once

#include <TopicBlocks/TopicBlockRecords.h>

#include <string>
#include <vector>

namespace orvalen::topicblocks {

// The activity type most blocks have; among equally frequent ones, the first in the list's order.
// "other" for no blocks.
std::string mostFrequentActivityType(const std::vector<TopicBlockForGrouping>& blocks);

std::vector<std::string> sortedUnionOfApps(const std::vector<TopicBlockForGrouping>& blocks);
std::vector<std::string> sortedUnionOfTopics(const std::vector<TopicBlockForGrouping>& blocks);

}  // namespace orvalen::topicblocks
