// TopicBlockRecords.cpp: see TopicBlockRecords.h.
#include "TopicBlockRecords.h"

#include "TopicBlockClassification.h"

namespace orvalen::topicblocks {

TopicBlockForGrouping groupingViewOf(std::string id, std::string recordingId, double duration, double fromTs,
                                     double toTs, std::int64_t observationCount,
                                     std::optional<double> storedEffortSeconds,
                                     std::string_view classification) {
    ClassificationSummary summary = readClassification(classification);
    return {
        .id = std::move(id),
        .recordingId = std::move(recordingId),
        .duration = duration,
        .fromTs = fromTs,
        .toTs = toTs,
        .observationCount = observationCount,
        .effortSeconds = storedEffortSeconds && *storedEffortSeconds > 0 ? *storedEffortSeconds : duration,
        .activityType = std::move(summary.activityType),
        .label = std::move(summary.label),
        .keyDescription = std::move(summary.keyDescription),
        .apps = std::move(summary.apps),
        .topics = std::move(summary.topics),
    };
}

TopicBlockForGrouping groupingViewOf(const TopicBlockInsert& block) {
    return groupingViewOf(block.id, block.recordingId, block.duration, block.fromTs, block.toTs,
                          block.observationCount, block.effortSeconds, block.classification);
}

}  // namespace orvalen::topicblocks
