// TopicBlockRecords.h: a topic block, one row of `topic_blocks`: a stretch of the user's recorded
// work. Raw blocks are pending (no compaction time) until the compactor absorbs them into a work
// thread; compacted blocks are those work threads and carry the time of their last compaction.
// Two records cross the store's boundary: TopicBlockInsert (a row as written) and
// TopicBlockForGrouping (a row as read back for grouping, its classification decoded). Times are
// seconds since 1970-01-01 UTC and durations seconds, as the table stores them. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::topicblocks {

// The recording id of the continuous recording; the store's reads select only its blocks.
inline constexpr std::string_view kRecorderRecordingId = "__recorder__";

// The full content of a row when it is written.
struct TopicBlockInsert {
    std::string id;              // compacted blocks: "tb-" and an upper-case UUID
    std::string recordingId;     // kRecorderRecordingId for the continuous recording
    std::string contextIds;      // a JSON array as text; compacted blocks carry "[]"
    std::string classification;  // a JSON object as text (TopicBlockClassification.h)
    double duration = 0;         // seconds
    double fromTs = 0;           // seconds since 1970
    double toTs = 0;             // seconds since 1970
    std::int64_t observationCount = 0;
    double effortSeconds = 0;

    friend bool operator==(const TopicBlockInsert&, const TopicBlockInsert&) = default;
};

// One block as the store reads it back for grouping.
struct TopicBlockForGrouping {
    std::string id;
    std::string recordingId;
    double duration = 0;  // seconds
    double fromTs = 0;    // seconds since 1970
    double toTs = 0;      // seconds since 1970
    std::int64_t observationCount = 0;
    double effortSeconds = 0;  // the stored effort, or the duration when none above 0 is stored
    std::string activityType;  // the classification's, default "other"
    std::string label;         // default "Work Session"
    std::string keyDescription;
    std::vector<std::string> apps;
    std::vector<std::string> topics;

    friend bool operator==(const TopicBlockForGrouping&, const TopicBlockForGrouping&) = default;
};

// The recorder recording's blocks by state.
struct CompactionCounts {
    std::int64_t pending = 0;    // raw blocks, no compaction time
    std::int64_t compacted = 0;  // work threads

    friend bool operator==(const CompactionCounts&, const CompactionCounts&) = default;
};

// A row as the store reads it: the stored effort may be NULL; the classification is decoded here,
// so the store and the compactor (which keeps a merged anchor's new state) read a row alike.
TopicBlockForGrouping groupingViewOf(std::string id, std::string recordingId, double duration, double fromTs,
                                     double toTs, std::int64_t observationCount,
                                     std::optional<double> storedEffortSeconds,
                                     std::string_view classification);

// The block as the store would read it back after saving it.
TopicBlockForGrouping groupingViewOf(const TopicBlockInsert& block);

}  // namespace orvalen::topicblocks
