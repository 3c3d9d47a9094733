// CompactedBlockAssembly.cpp: see CompactedBlockAssembly.h.
#include "CompactedBlockAssembly.h"

#include "BlockTallies.h"
#include "TopicBlockClassification.h"

#include <algorithm>

namespace orvalen::topicblocks {

namespace {

using language::Prompts;

// The group's list when it names anything, else the union over the blocks.
std::vector<std::string> chosenList(const std::optional<std::vector<std::string>>& fromGroup,
                                    std::vector<std::string> unionOfBlocks) {
    return fromGroup && !fromGroup->empty() ? *fromGroup : std::move(unionOfBlocks);
}

TopicBlockInsert assemble(std::string id, const std::vector<TopicBlockForGrouping>& blocks,
                          double effortSeconds, const Prompts::CompactionGroup& group) {
    double fromTs = 0;
    double toTs = 0;
    std::int64_t observationCount = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        fromTs = i == 0 ? blocks[i].fromTs : std::min(fromTs, blocks[i].fromTs);
        toTs = i == 0 ? blocks[i].toTs : std::max(toTs, blocks[i].toTs);
        observationCount += blocks[i].observationCount;
    }
    const CompactedClassification classification{
        .activityType = group.activity.value_or(mostFrequentActivityType(blocks)),
        .summary = group.summary,
        .startTime = fromTs,
        .endTime = toTs,
        .effortSeconds = effortSeconds,
        .apps = chosenList(group.apps, sortedUnionOfApps(blocks)),
        .topics = chosenList(group.topics, sortedUnionOfTopics(blocks)),
        .label = group.label,
    };
    return {
        .id = std::move(id),
        .recordingId = std::string(kRecorderRecordingId),
        .contextIds = "[]",
        .classification = writeCompactedClassification(classification),
        .duration = toTs - fromTs,
        .fromTs = fromTs,
        .toTs = toTs,
        .observationCount = observationCount,
        .effortSeconds = effortSeconds,
    };
}

}  // namespace

TopicBlockInsert assembleNewCompactedBlock(std::string id, const std::vector<TopicBlockForGrouping>& absorbed,
                                           const Prompts::CompactionGroup& group) {
    double effortSeconds = 0;
    for (const TopicBlockForGrouping& block : absorbed) {
        effortSeconds += block.duration;  // the raw stretch as recorded, not its stored effort
    }
    return assemble(std::move(id), absorbed, effortSeconds, group);
}

TopicBlockInsert assembleMergedAnchor(const TopicBlockForGrouping& anchor,
                                      const std::vector<TopicBlockForGrouping>& absorbed,
                                      const Prompts::CompactionGroup& group) {
    std::vector<TopicBlockForGrouping> blocks{anchor};
    blocks.insert(blocks.end(), absorbed.begin(), absorbed.end());
    double effortSeconds = 0;
    for (const TopicBlockForGrouping& block : blocks) {
        effortSeconds += block.effortSeconds;
    }
    return assemble(anchor.id, blocks, effortSeconds, group);
}

}  // namespace orvalen::topicblocks
