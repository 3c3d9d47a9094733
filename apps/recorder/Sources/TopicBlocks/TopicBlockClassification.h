// TopicBlockClassification.h: the JSON object in `topic_blocks.classification` that describes a
// block. Readers take five keys from it, each with a default when it is missing or of another type:
// "activity_type" (string, "other"), "label" (string, "Work Session"), "key_description" (string,
// empty), "apps" and "topics" (arrays of strings only, else empty). Compacted blocks write twelve
// keys (writeCompactedClassification). Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalen::topicblocks {

struct ClassificationSummary {
    std::string activityType = "other";
    std::string label = "Work Session";
    std::string keyDescription;
    std::vector<std::string> apps;
    std::vector<std::string> topics;
};

// Text that is not JSON, or whose top level is not an object, gives every default.
ClassificationSummary readClassification(std::string_view text);

// What a compacted block's classification says about it.
struct CompactedClassification {
    std::string activityType;
    std::string summary;   // written as "key_description"
    double startTime = 0;  // seconds since 1970
    double endTime = 0;    // seconds since 1970
    double effortSeconds = 0;
    std::vector<std::string> apps;
    std::vector<std::string> topics;
    std::string label;
};

// Compact JSON text with the keys "activity_type", "key_description", "start_time", "end_time",
// "duration" (end - start), "effort_seconds", "apps", "topics", "label", and an empty transcript
// ("transcript_count" 0, "has_transcript" false, "combined_transcript" ""). "{}" when it cannot be
// written (a text that is not valid UTF-8).
std::string writeCompactedClassification(const CompactedClassification& classification);

}  // namespace orvalen::topicblocks
