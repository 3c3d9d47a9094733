// CapturePauseReasons.cpp: a look-up in the table.
#include "CapturePauseReasons.h"

namespace orvalen::statusfiles {

std::string_view capturePauseReasonWords(std::string_view key) {
    for (const CapturePauseReasonText& reason : kCapturePauseReasons) {
        if (reason.key == key) {
            return reason.words;
        }
    }
    return key;
}

}  // namespace orvalen::statusfiles
