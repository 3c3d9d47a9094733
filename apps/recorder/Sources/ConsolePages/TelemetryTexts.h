// TelemetryTexts.h: how the Trust Console writes the tray's statistics and the pipeline
// monitor's snapshot. A figure that is not available is the em dash "—" alone. Pure functions; any
// thread.
#pragma once

#include <OrvalenStatusFiles/PipelineSnapshot.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace orvalen::console {

inline constexpr std::string_view kUnavailableText = "\u2014";

// The text trimmed of white space and line breaks, or "—" when nothing is left.
std::string textOrUnavailable(std::string_view text);

// n in plain decimal digits without grouping; "—" when negative (a count nobody could take).
std::string countText(std::int64_t count);

// "1.5 GB" for a positive figure; "—" for zero, a negative figure or one that is not a number.
std::string memoryText(double gigabytes);

// The bridge's processor use, "12.5%". It counts as available while the bridge holds memory or
// uses processor time, so a running bridge at rest shows "0.0%" and no bridge shows "—"; a
// negative figure or one that is not a number shows "—" too.
std::string processorText(double percent, double bridgeGigabytes);

struct PipelineActivityTexts {
    std::string activity;  // the analysis phase as exported: "idle", "vlm_inference", …
    std::string currentJob;
    std::string bridgeState;
    std::string glinerState;
    std::string backfillState;

    friend bool operator==(const PipelineActivityTexts&, const PipelineActivityTexts&) = default;
};

// While the snapshot gives why analysis cannot run, the entity side shows "Not started".
PipelineActivityTexts pipelineActivityTexts(const statusfiles::PipelineSnapshot& snapshot);

}  // namespace orvalen::console
