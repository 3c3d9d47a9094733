// StreamCaptureSettings.h: the capture's settings, read once from the environment when a capture
// is made. A missing, empty or malformed value gives the default, and so does one outside its range
// (logged, Foundation/BoundedSetting.h).
#pragma once

#include <Foundation/BoundedSetting.h>
#include <OrvalenFoundation/Environment.h>

#include <cstdint>

namespace orvalen::capture {

// A 64-bit hash distance of 64 is never exceeded: no frame after the first would count as changed.
inline constexpr IntegerRange kPHashThresholdRange{0, 63};
// Changes a minute; 0 as the release mark would never end throttling once it began.
inline constexpr IntegerRange kChurnThresholdRange{1, 3600};
// Seconds between frames kept while throttled: at most an hour.
inline constexpr NumberRange kChurnThrottleIntervalRange{1, 3600};

struct StreamCaptureSettings {
    bool debugPHash = false;                     // ORVALEN_DEBUG_PHASH: exactly "true" logs every KEEP
    std::int64_t pHashThreshold = 4;             // ORVALEN_PHASH_THRESHOLD: largest distance still unchanged
    std::int64_t churnThreshold = 20;            // ORVALEN_CHURN_THRESHOLD: more changes a minute throttle
    std::int64_t churnReleaseThreshold = 5;      // ORVALEN_CHURN_RELEASE_THRESHOLD: fewer end throttling
    double churnThrottleIntervalSeconds = 30.0;  // ORVALEN_CHURN_THROTTLE_INTERVAL

    static StreamCaptureSettings fromEnvironment(const Environment& environment);
};

}  // namespace orvalen::capture
