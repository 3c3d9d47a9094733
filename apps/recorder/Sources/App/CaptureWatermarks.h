// CaptureWatermarks.h: the backpressure gate's two marks, counts of frames waiting for analysis:
// capture pauses at the high mark and resumes at the low one. Read from the environment (after the
// settings file has been merged into it) each time a gate is made.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <cstdint>

namespace orvalen::app {

struct CaptureWatermarks {
    static constexpr std::int64_t kDefaultHigh = 500;
    static constexpr std::int64_t kDefaultLow = 100;

    std::int64_t high = kDefaultHigh;
    std::int64_t low = kDefaultLow;

    // ORVALEN_CAPTURE_HIGH_WATER and ORVALEN_CAPTURE_LOW_WATER, each an optionally signed decimal
    // integer and nothing else, or its default. The values are not checked against each other: zero,
    // negative marks or a low mark at or above the high one are taken as they are.
    static CaptureWatermarks fromEnvironment(const Environment& environment = processEnvironment());

    friend bool operator==(const CaptureWatermarks&, const CaptureWatermarks&) = default;
};

}  // namespace orvalen::app
