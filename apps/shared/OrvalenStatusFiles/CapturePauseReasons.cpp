// CapturePauseReasons.cpp: a look-up in the table.
#include "CapturePauseReasons.h"

#include <OrvalenFoundation/ByteSizeText.h>

namespace orvalen::statusfiles {

std::string_view capturePauseReasonWords(std::string_view key) {
    for (const CapturePauseReasonText& reason : kCapturePauseReasons) {
        if (reason.key == key) {
            return reason.words;
        }
    }
    return key;
}

std::string waitingFramesText(std::optional<std::int64_t> waitingFrames) {
    if (!waitingFrames || *waitingFrames < 0) {
        return "Frames wait";
    }
    return std::to_string(*waitingFrames) + (*waitingFrames == 1 ? " frame waits" : " frames wait");
}

std::string analysisCannotRunText(std::optional<std::int64_t> waitingFrames, std::string_view until) {
    return waitingFramesText(waitingFrames) + " for analysis, which cannot run until " + std::string(until);
}

std::string diskRoomNeededText(std::int64_t freeBytes, std::int64_t neededBytes) {
    return "needs " + byteSizeText(neededBytes) + " free on the disk of ~/.orvalen; " +
           byteSizeText(freeBytes) + " free now";
}

}  // namespace orvalen::statusfiles
