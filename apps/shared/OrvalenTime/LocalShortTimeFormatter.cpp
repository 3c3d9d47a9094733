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

std::unique_ptr<icu::DateFormat> shortFormat(icu::DateFormat* created, const icu::TimeZone& zone) {
    std::unique_ptr<icu::DateFormat> format(created);
    if (format) {
        format->setTimeZone(zone);
    }
    return format;
}

std::unique_ptr<icu::DateFormat> shortTimeFormat(const icu::Locale& locale, const icu::TimeZone& zone) {
    return shortFormat(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale), zone);
}

std::unique_ptr<icu::DateFormat> shortDateTimeFormat(const icu::Locale& locale, const icu::TimeZone& zone) {
    return shortFormat(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, locale),
        zone);
}

double millisecondsSince1970(std::chrono::system_clock::time_point instant) {
    return std::chrono::duration<double, std::milli>(instant.time_since_epoch()).count();
}

std::string formatted(const icu::DateFormat& format, double millis) {
    icu::UnicodeString text;
    format.format(static_cast<UDate>(millis), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Whole local minutes since 1970: the zone's offset at that instant, daylight saving included.
long long localMinutesSince1970(const icu::TimeZone& zone, double millis) {
    std::int32_t rawOffset = 0;
    std::int32_t dstOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(static_cast<UDate>(millis), false, rawOffset, dstOffset, status);
    return static_cast<long long>(std::floor((millis + rawOffset + dstOffset) / 60000.0));
}

std::string hoursAndMinutes(long long localMinutes) {
    const long long minuteOfDay = ((localMinutes % 1440) + 1440) % 1440;
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld", minuteOfDay / 60, minuteOfDay % 60);
    return text;
}

}  // namespace

LocalShortTimeFormatter::LocalShortTimeFormatter()
    : zone_(icu::TimeZone::createDefault()),
      format_(shortTimeFormat(icu::Locale::getDefault(), *zone_)),
      dateFormat_(shortDateTimeFormat(icu::Locale::getDefault(), *zone_)) {}

LocalShortTimeFormatter::LocalShortTimeFormatter(const std::string& zoneIdentifier,
                                                 const std::string& localeIdentifier)
    : zone_(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneIdentifier))),
      format_(shortTimeFormat(icu::Locale(localeIdentifier.c_str()), *zone_)),
      dateFormat_(shortDateTimeFormat(icu::Locale(localeIdentifier.c_str()), *zone_)) {}

LocalShortTimeFormatter::~LocalShortTimeFormatter() = default;

std::string LocalShortTimeFormatter::format(std::chrono::system_clock::time_point instant) const {
    const double millis = millisecondsSince1970(instant);
    return format_ ? formatted(*format_, millis) : hoursAndMinutes(localMinutesSince1970(*zone_, millis));
}

std::string LocalShortTimeFormatter::formatWithDate(std::chrono::system_clock::time_point instant) const {
    const double millis = millisecondsSince1970(instant);
    if (dateFormat_) {
        return formatted(*dateFormat_, millis);
    }
    const long long localMinutes = localMinutesSince1970(*zone_, millis);
    const long long localDays = (localMinutes >= 0 ? localMinutes : localMinutes - 1439) / 1440;
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{localDays}}};
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text + hoursAndMinutes(localMinutes);
}

}  // namespace orvalen
