// CapturePauseReasons.h: why the recorder records no display, as pipeline-status.json names it
// (capture.reason and capture.reasons) and as every reader of that file words it. The recorder
// writes the keys; the query tool's `top` and `status` and the recorder's own surfaces say them in
// the words below, so a reason reads the same wherever it is shown. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::statusfiles {

struct CapturePauseReasonText {
    std::string_view key;    // the file's value
    std::string_view words;  // what it means, for a person: a clause that follows "Paused: "
};

// Every reason, in the order in which the first that holds is the file's `reason`.
inline constexpr std::array<CapturePauseReasonText, 8> kCapturePauseReasons{{
    {"user", "you paused recording"},
    {"screenLock", "the screen is locked"},
    {"sleep", "the computer is asleep"},
    {"noAccess", "screen capture access is missing"},
    {"streamLost", "the screen's stream was lost; Orvalen reconnects by itself"},
    {"noDisplay", "no display is being recorded"},
    {"diskFull", "the disk is full; recording resumes by itself when there is room"},
    {"backpressure", "frames wait for analysis; recording resumes by itself"},
}};

// The words for `key`, or `key` itself when it is not one of the reasons above (a newer recorder's).
std::string_view capturePauseReasonWords(std::string_view key);

// What a full disk needs, after the reason's words: "needs 250 MB free on the disk of ~/.orvalen;
// 12 MB free now".
std::string diskRoomNeededText(std::int64_t freeBytes, std::int64_t neededBytes);

// "500 frames wait", "1 frame waits", or "Frames wait" when the count is not known.
std::string waitingFramesText(std::optional<std::int64_t> waitingFrames);

// Frames that wait for analysis which cannot run, and what ends that (`until`, the status file's
// capture.analysisCannotRunUntil): "500 frames wait for analysis, which cannot run until <until>".
// Said instead of the reason's words, which promise a resume that does not come by itself.
std::string analysisCannotRunText(std::optional<std::int64_t> waitingFrames, std::string_view until);

}  // namespace orvalen::statusfiles
