// CaptureWatermarks.h: the backpressure gate's two marks, counts of frames waiting for analysis:
// capture pauses at the high mark and resumes at the low one. Read from the environment (after the
// settings file has been merged into it) each time a gate is made.
#pragma once

#include <Foundation/SettingsTable.h>
#include <OrvalenFoundation/Environment.h>

#include <cstdint>

namespace orvalen::app {

struct CaptureWatermarks {
    // Their defaults and ranges are the settings table's (Foundation/SettingsTable.h).
    static constexpr std::int64_t kDefaultHigh = settings::kCaptureHighWater.defaultValue;
    static constexpr std::int64_t kDefaultLow = settings::kCaptureLowWater.defaultValue;
    static constexpr IntegerRange kHighRange = settings::kCaptureHighWater.range;
    static constexpr IntegerRange kLowRange = settings::kCaptureLowWater.range;

    std::int64_t high = kDefaultHigh;
    std::int64_t low = kDefaultLow;

    // ORVALEN_CAPTURE_HIGH_WATER and ORVALEN_CAPTURE_LOW_WATER, each an optionally signed decimal
    // integer and nothing else within its range, or its default. The values are not checked against
    // each other: a low mark at or above the high one is taken as it is.
    static CaptureWatermarks fromEnvironment(const Environment& environment = processEnvironment());

    friend bool operator==(const CaptureWatermarks&, const CaptureWatermarks&) = default;
};

}  // namespace orvalen::app
