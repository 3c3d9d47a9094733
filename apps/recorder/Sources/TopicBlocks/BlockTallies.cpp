// BlockTallies.cpp: see BlockTallies.h.
#include "BlockTallies.h"

#include <map>
#include <set>

namespace orvalen::topicblocks {

namespace {

std::vector<std::string> sortedUnion(const std::vector<TopicBlockForGrouping>& blocks,
                                     std::vector<std::string> TopicBlockForGrouping::*list) {
    std::set<std::string> values;  // std::string orders by unsigned bytes: code point order
    for (const TopicBlockForGrouping& block : blocks) {
        values.insert((block.*list).begin(), (block.*list).end());
    }
    return {values.begin(), values.end()};
}

}  // namespace

std::string mostFrequentActivityType(const std::vector<TopicBlockForGrouping>& blocks) {
    std::map<std::string, int> counts;
    for (const TopicBlockForGrouping& block : blocks) {
        ++counts[block.activityType];
    }
    std::string chosen = "other";
    int highest = 0;
    for (const TopicBlockForGrouping& block : blocks) {  // list order settles a tie
        const int count = counts[block.activityType];
        if (count > highest) {
            highest = count;
            chosen = block.activityType;
        }
    }
    return chosen;
}

std::vector<std::string> sortedUnionOfApps(const std::vector<TopicBlockForGrouping>& blocks) {
    return sortedUnion(blocks, &TopicBlockForGrouping::apps);
}

std::vector<std::string> sortedUnionOfTopics(const std::vector<TopicBlockForGrouping>& blocks) {
    return sortedUnion(blocks, &TopicBlockForGrouping::topics);
}

}  // namespace orvalen::topicblocks
