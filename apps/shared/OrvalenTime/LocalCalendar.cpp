// LocalCalendar.cpp: see LocalCalendar.h.
#include "LocalCalendar.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace orvalen {

namespace {

constexpr double kMillisecondsPerSecond = 1000.0;

// The locale that sets the first weekday: the POSIX variables in their order of precedence, with
// the charset and modifier dropped ("de_DE.UTF-8@euro" is de_DE). "C" and "POSIX" are en_US_POSIX.
icu::Locale userLocale(const Environment& environment) {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const std::optional<std::string> value = environment.get(name);
        if (!value || value->empty()) {
            continue;
        }
        std::string_view text(*value);
        text = text.substr(0, text.find_first_of(".@"));
        if (text.empty() || text == "C" || text == "POSIX") {
            return icu::Locale("en_US_POSIX");
        }
        return icu::Locale(std::string(text).c_str());
    }
    return icu::Locale("en_US_POSIX");
}

double floorToSecond(double instant) {
    return std::floor(instant);
}

}  // namespace

LocalCalendar::LocalCalendar(const Environment& environment) {
    UErrorCode status = U_ZERO_ERROR;
    calendar_.reset(
        icu::Calendar::createInstance(icu::TimeZone::createDefault(), userLocale(environment), status));
    if (U_FAILURE(status) || !calendar_) {
        throw std::runtime_error(std::string("Cannot create the local calendar: ") + u_errorName(status));
    }
}

LocalCalendar::LocalCalendar(const std::string& zoneIdentifier, const std::string& localeIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    calendar_.reset(icu::Calendar::createInstance(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneIdentifier)),
        icu::Locale(localeIdentifier.c_str()), status));
    if (U_FAILURE(status) || !calendar_) {
        throw std::runtime_error(std::string("Cannot create the calendar: ") + u_errorName(status));
    }
}

LocalCalendar::~LocalCalendar() = default;

std::string LocalCalendar::zoneIdentifier() const {
    icu::UnicodeString identifier;
    calendar_->getTimeZone().getID(identifier);
    std::string text;
    identifier.toUTF8String(text);
    return text;
}

double LocalCalendar::startOfDay(double instant) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(floorToSecond(instant) * kMillisecondsPerSecond, status);
    calendar_->set(UCAL_HOUR_OF_DAY, 0);
    calendar_->set(UCAL_MINUTE, 0);
    calendar_->set(UCAL_SECOND, 0);
    calendar_->set(UCAL_MILLISECOND, 0);
    return calendar_->getTime(status) / kMillisecondsPerSecond;
}

double LocalCalendar::addDays(double instant, int days) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(instant * kMillisecondsPerSecond, status);
    calendar_->add(UCAL_DATE, days, status);
    return calendar_->getTime(status) / kMillisecondsPerSecond;
}

double LocalCalendar::startOfWeek(double instant) const {
    const double dayStart = startOfDay(instant);
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(dayStart * kMillisecondsPerSecond, status);
    const int weekday = calendar_->get(UCAL_DAY_OF_WEEK, status);
    const int firstWeekday = calendar_->getFirstDayOfWeek(status);
    const int daysBack = (weekday - firstWeekday + 7) % 7;
    return startOfDay(addDays(dayStart, -daysBack));
}

double LocalCalendar::instantOf(const CivilDateTime& local) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->clear();
    calendar_->set(local.year, local.month - 1, local.day, local.hour, local.minute, local.second);
    return calendar_->getTime(status) / kMillisecondsPerSecond;
}

std::string LocalCalendar::formatDate(double instant) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(floorToSecond(instant) * kMillisecondsPerSecond, status);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", calendar_->get(UCAL_EXTENDED_YEAR, status),
                  calendar_->get(UCAL_MONTH, status) + 1, calendar_->get(UCAL_DATE, status));
    return text;
}

std::string LocalCalendar::formatDateTimeWithOffset(double instant) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(floorToSecond(instant) * kMillisecondsPerSecond, status);
    const int offsetMinutes =
        (calendar_->get(UCAL_ZONE_OFFSET, status) + calendar_->get(UCAL_DST_OFFSET, status)) / 60000;
    char zone[16] = "Z";
    if (offsetMinutes != 0) {
        const int magnitude = std::abs(offsetMinutes);
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                      magnitude % 60);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s",
                  calendar_->get(UCAL_EXTENDED_YEAR, status), calendar_->get(UCAL_MONTH, status) + 1,
                  calendar_->get(UCAL_DATE, status), calendar_->get(UCAL_HOUR_OF_DAY, status),
                  calendar_->get(UCAL_MINUTE, status), calendar_->get(UCAL_SECOND, status), zone);
    return text;
}

}  // namespace orvalen
