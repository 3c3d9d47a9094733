// LocalCalendar.h: the user's calendar: the current time zone (TZ or the system's zone, through
// ICU) with its daylight-saving rules, day boundaries, calendar-day arithmetic, the locale's first
// weekday (LC_ALL, LC_TIME, then LANG), and the fixed-pattern texts of the query tool's replies.
// The recorder's topic blocks and first-question answer use it too. Instants are seconds since 1970;
// every text drops the fraction (floor to the second). One thread at a time: every call moves the
// one ICU calendar inside.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <memory>
#include <optional>
#include <string>

#include <unicode/calendar.h>

namespace orvalen {

struct CivilDateTime {
    int year = 1970;
    int month = 1;  // 1...12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class LocalCalendar {
public:
    // The current zone and the user's locale from the environment's LC_ALL, LC_TIME or LANG.
    explicit LocalCalendar(const Environment& environment = processEnvironment());
    // A given zone identifier ("Europe/Berlin") and locale ("de_DE", "en_US"), for tests.
    LocalCalendar(const std::string& zoneIdentifier, const std::string& localeIdentifier);
    ~LocalCalendar();
    LocalCalendar(const LocalCalendar&) = delete;
    LocalCalendar& operator=(const LocalCalendar&) = delete;

    // The zone's identifier, such as "Europe/Berlin" or "UTC".
    std::string zoneIdentifier() const;

    double startOfDay(double instant) const;
    // Calendar days: across a daylight-saving change a day is 23 or 25 hours long.
    double addDays(double instant, int days) const;
    // 00:00 of the first day of the week that holds the instant, by the locale's first weekday.
    double startOfWeek(double instant) const;
    // The instant of a local wall-clock time; a time skipped by a daylight-saving change resolves
    // forward, as the calendar does. The fields must already be valid.
    double instantOf(const CivilDateTime& local) const;

    // "yyyy-MM-dd" of the local day.
    std::string formatDate(double instant) const;
    // "2026-04-07T14:05:09+02:00", or with "Z" when the offset is zero.
    std::string formatDateTimeWithOffset(double instant) const;

private:
    std::unique_ptr<icu::Calendar> calendar_;
};

}  // namespace orvalen
