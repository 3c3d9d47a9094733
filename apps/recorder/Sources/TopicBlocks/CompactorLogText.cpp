// CompactorLogText.cpp: see CompactorLogText.h.
#include "CompactorLogText.h"

#include <OrvalenFoundation/IsoTime.h>

#include <charconv>
#include <cmath>

namespace orvalen::topicblocks {

std::string decimalText(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same value.
    const std::to_chars_result written =
        std::to_chars(buffer, buffer + sizeof buffer, value,
                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, written.ptr);
    if (plain && text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string utcInstantText(double secondsSince1970) {
    std::string text = formatIsoUtc(secondsSince1970);  // "2025-03-29T23:00:00Z"
    if (text.size() >= 2 && text.back() == 'Z') {
        text.pop_back();
        text[text.size() - 9] = ' ';
        text += " +0000";
    }
    return text;
}

}  // namespace orvalen::topicblocks
