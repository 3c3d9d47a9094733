// BlockMaker.h: topic blocks as the store reads them, written in one line per block for the tables
// of the grouping and assembly tests.
#pragma once

#include <TopicBlocks/TopicBlockRecords.h>

#include <string>
#include <vector>

namespace orvalen::topicblocks::testing {

// A raw block of 60 s from `fromTs`, its effort equal to its duration, with one observation.
inline TopicBlockForGrouping rawBlock(std::string id, double fromTs, std::string activityType,
                                      std::vector<std::string> apps, std::string label = "Label",
                                      std::string keyDescription = "Description",
                                      std::vector<std::string> topics = {}) {
    TopicBlockForGrouping block;
    block.id = std::move(id);
    block.recordingId = std::string(kRecorderRecordingId);
    block.fromTs = fromTs;
    block.toTs = fromTs + 60;
    block.duration = 60;
    block.effortSeconds = 60;
    block.observationCount = 1;
    block.activityType = std::move(activityType);
    block.apps = std::move(apps);
    block.label = std::move(label);
    block.keyDescription = std::move(keyDescription);
    block.topics = std::move(topics);
    return block;
}

}  // namespace orvalen::topicblocks::testing
