// StreamCaptureSettings.h: the capture's settings, read once from the environment when a capture
// is made. A missing, empty or malformed value gives the default.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <cstdint>

namespace orvalen::capture {

struct StreamCaptureSettings {
    bool debugPHash = false;                     // ORVALEN_DEBUG_PHASH: exactly "true" logs every KEEP
    std::int64_t pHashThreshold = 4;             // ORVALEN_PHASH_THRESHOLD: largest distance still unchanged
    std::int64_t churnThreshold = 20;            // ORVALEN_CHURN_THRESHOLD: more changes a minute throttle
    std::int64_t churnReleaseThreshold = 5;      // ORVALEN_CHURN_RELEASE_THRESHOLD: fewer end throttling
    double churnThrottleIntervalSeconds = 30.0;  // ORVALEN_CHURN_THROTTLE_INTERVAL; infinite or NaN: 30

    static StreamCaptureSettings fromEnvironment(const Environment& environment);
};

}  // namespace orvalen::capture
