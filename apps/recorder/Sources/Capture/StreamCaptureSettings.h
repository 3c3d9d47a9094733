// StreamCaptureSettings.h: the capture's settings, read once from the environment when a capture
// is made. Their names, defaults and ranges are rows of Foundation/SettingsTable.h: a missing, empty
// or malformed value gives the default, and so does one outside its range (logged).
#pragma once

#include <Foundation/SettingsTable.h>
#include <OrvalenFoundation/Environment.h>

#include <cstdint>

namespace orvalen::capture {

struct StreamCaptureSettings {
    // ORVALEN_DEBUG_PHASH: exactly "true" logs every KEEP.
    bool debugPHash = false;
    // ORVALEN_PHASH_THRESHOLD: the largest distance still unchanged.
    std::int64_t pHashThreshold = settings::kPHashThreshold.defaultValue;
    // ORVALEN_CHURN_THRESHOLD: more changes a minute throttle.
    std::int64_t churnThreshold = settings::kChurnThreshold.defaultValue;
    // ORVALEN_CHURN_RELEASE_THRESHOLD: fewer end throttling.
    std::int64_t churnReleaseThreshold = settings::kChurnReleaseThreshold.defaultValue;
    // ORVALEN_CHURN_THROTTLE_INTERVAL.
    double churnThrottleIntervalSeconds = settings::kChurnThrottleInterval.defaultValue;
    // ORVALEN_SMALL_CHANGE_SETTLE, _SPACING and _LONGEST_WAIT: how a small change waits.
    double smallChangeSettleSeconds = settings::kSmallChangeSettle.defaultValue;
    double smallChangeSpacingSeconds = settings::kSmallChangeSpacing.defaultValue;
    double smallChangeLongestWaitSeconds = settings::kSmallChangeLongestWait.defaultValue;

    static StreamCaptureSettings fromEnvironment(const Environment& environment);
};

}  // namespace orvalen::capture
