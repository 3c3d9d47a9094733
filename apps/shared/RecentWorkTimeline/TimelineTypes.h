// TimelineTypes.h: the value types of the recent-work timeline, the read model both programs share.
// A moment is one fixed-length time bucket of recent work with its representative observation and
// the entities seen most often in it. Plain values with memberwise equality.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::recentworktimeline {

// One observation as the timeline sees it.
struct TimelineObservation {
    std::string id;
    double timestamp = 0;  // seconds since 1970-01-01 UTC: the frame's time, else the observation's
    std::string vlmDescription;
    std::vector<std::string> apps;  // in stored order
    std::optional<std::string> imagePath;
    std::optional<std::string> entitiesJson;  // JSON array of {"kind", "value"} objects

    friend bool operator==(const TimelineObservation&, const TimelineObservation&) = default;
};

// One aggregated entity of a moment.
struct EntityCount {
    std::string kind;
    std::string value;
    std::int64_t count = 0;

    friend bool operator==(const EntityCount&, const EntityCount&) = default;
};

// One bucket of recent work.
struct TimelineMoment {
    double bucketStart = 0;  // seconds since 1970, a whole multiple of the bucket size
    double bucketEnd = 0;    // bucketStart plus the bucket size
    std::int64_t observationCount = 0;
    TimelineObservation representative;    // the earliest observation of the bucket
    std::vector<EntityCount> topEntities;  // at most 10, in ranking order

    friend bool operator==(const TimelineMoment&, const TimelineMoment&) = default;
};

}  // namespace orvalen::recentworktimeline
