// TimePresets.h: the windows of the time-window commands, and the one reader of every --since
// duration ("2h", "30m", "1.5d", "1w"). Now is passed in, read once per command; every calendar
// step uses the user's calendar (its zone, day boundaries and first weekday).
#pragma once

#include <OrvalenTime/LocalCalendar.h>

#include <string>

namespace orvalen::query {

// from and to are both inclusive, in seconds since 1970.
struct TimeRange {
    double from = 0;
    double to = 0;
    std::string preset;
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

namespace TimePresets {

TimeRange today(double now, const LocalCalendar& calendar);
TimeRange yesterday(double now, const LocalCalendar& calendar);
// From 00:00 of the week's first day up to now.
TimeRange thisWeek(double now, const LocalCalendar& calendar);
TimeRange lastActiveDay(double lastTimestamp, const LocalCalendar& calendar);
// Now minus the duration up to now. Throws CLIError (INVALID_TIME_RANGE).
TimeRange recent(const std::string& since, double now);
// Throws CLIError (INVALID_TIME_RANGE) for an unreadable date or an empty window.
TimeRange range(const std::string& from, const std::string& to, const LocalCalendar& calendar);

}  // namespace TimePresets

}  // namespace orvalen::query
