#include "LocalShortTimeFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <ctime>

namespace orvalen::query {

LocalShortTimeFormatter::LocalShortTimeFormatter()
    : format_(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort)) {}

LocalShortTimeFormatter::~LocalShortTimeFormatter() = default;

std::string LocalShortTimeFormatter::format(std::chrono::system_clock::time_point instant) const {
    const double millis = std::chrono::duration<double, std::milli>(instant.time_since_epoch()).count();
    if (format_) {
        icu::UnicodeString text;
        format_->format(static_cast<UDate>(millis), text);
        std::string result;
        text.toUTF8String(result);
        return result;
    }
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

}  // namespace orvalen::query
