// LocalShortTimeFormatter.cpp: see LocalShortTimeFormatter.h.
#include "LocalShortTimeFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace orvalen {

namespace {

std::unique_ptr<icu::DateFormat> shortTimeFormat(const icu::Locale& locale, const icu::TimeZone& zone) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (format) {
        format->setTimeZone(zone);
    }
    return format;
}

}  // namespace

LocalShortTimeFormatter::LocalShortTimeFormatter()
    : zone_(icu::TimeZone::createDefault()), format_(shortTimeFormat(icu::Locale::getDefault(), *zone_)) {}

LocalShortTimeFormatter::LocalShortTimeFormatter(const std::string& zoneIdentifier,
                                                 const std::string& localeIdentifier)
    : zone_(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneIdentifier))),
      format_(shortTimeFormat(icu::Locale(localeIdentifier.c_str()), *zone_)) {}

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
    // The zone's offset at that instant, daylight saving included.
    std::int32_t rawOffset = 0;
    std::int32_t dstOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone_->getOffset(static_cast<UDate>(millis), false, rawOffset, dstOffset, status);
    const auto localMinutes = static_cast<long long>(std::floor((millis + rawOffset + dstOffset) / 60000.0));
    const long long minuteOfDay = ((localMinutes % 1440) + 1440) % 1440;
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld", minuteOfDay / 60, minuteOfDay % 60);
    return text;
}

}  // namespace orvalen
