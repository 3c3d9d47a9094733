// CaptureWatermarks.h: the backpressure gate's two marks, counts of frames waiting for analysis:
// capture pauses at the high mark and resumes at the low one. Read from the environment (after the
// settings file has been merged into it) each time a gate is made.
#pragma once

#include <Foundation/BoundedSetting.h>
#include <OrvalenFoundation/Environment.h>

#include <cstdint>

namespace orvalen::app {

struct CaptureWatermarks {
    static constexpr std::int64_t kDefaultHigh = 500;
    static constexpr std::int64_t kDefaultLow = 100;
    // Frames waiting: a high mark of 0 or less would pause capture for good.
    static constexpr IntegerRange kHighRange{1, 1'000'000};
    static constexpr IntegerRange kLowRange{0, 1'000'000};

    std::int64_t high = kDefaultHigh;
    std::int64_t low = kDefaultLow;

    // ORVALEN_CAPTURE_HIGH_WATER and ORVALEN_CAPTURE_LOW_WATER, each an optionally signed decimal
    // integer and nothing else within its range, or its default. The values are not checked against
    // each other: a low mark at or above the high one is taken as it is.
    static CaptureWatermarks fromEnvironment(const Environment& environment = processEnvironment());

    friend bool operator==(const CaptureWatermarks&, const CaptureWatermarks&) = default;
};

}  // namespace orvalen::app
