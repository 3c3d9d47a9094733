// TelemetryTexts.cpp: see TelemetryTexts.h.
#include "TelemetryTexts.h"

#include <OrvalenFoundation/WhiteSpace.h>

#include <cmath>
#include <cstdio>

namespace orvalen::console {

namespace {

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return textOrUnavailable(text);
}

}  // namespace

std::string textOrUnavailable(std::string_view text) {
    std::string trimmed = trimWhiteSpace(text);
    return trimmed.empty() ? std::string(kUnavailableText) : trimmed;
}

std::string countText(std::int64_t count) {
    return count < 0 ? std::string(kUnavailableText) : std::to_string(count);
}

std::string memoryText(double gigabytes) {
    // std::isfinite: an infinite figure is a broken reading, not a very large one.
    if (!(gigabytes > 0) || !std::isfinite(gigabytes)) {
        return std::string(kUnavailableText);
    }
    return formatted("%.1f GB", gigabytes);
}

std::string processorText(double percent, double bridgeGigabytes) {
    const bool available = bridgeGigabytes > 0 || percent > 0;
    if (!available || !(percent >= 0) || !std::isfinite(percent)) {
        return std::string(kUnavailableText);
    }
    return formatted("%.1f%%", percent);
}

PipelineActivityTexts pipelineActivityTexts(const statusfiles::PipelineSnapshot& snapshot) {
    PipelineActivityTexts texts;
    texts.activity = snapshot.analysis.phase;
    texts.currentJob = snapshot.queue.currentJobLabel.empty() ? "Idle" : snapshot.queue.currentJobLabel;
    texts.bridgeState = snapshot.bridge.state;
    if (!snapshot.bridge.method.empty()) {
        texts.bridgeState += " (" + snapshot.bridge.method + ")";
    }
    if (snapshot.analysis.reason) {
        // The recorder found that analysis cannot run: the entity side is neither idle nor done, as it
        // never started.
        texts.glinerState = "Not started";
        texts.backfillState = "Not started";
        return texts;
    }
    texts.glinerState = snapshot.gliner.active ? "Active" : "Idle";
    texts.backfillState =
        snapshot.backfill.active ? std::to_string(snapshot.backfill.attempted) + " attempted" : "Done";
    return texts;
}

}  // namespace orvalen::console
