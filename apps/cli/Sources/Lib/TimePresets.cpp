#include "TimePresets.h"

#include <Lib/CLIError.h>
#include <Lib/DateInput.h>
#include <OrvalenFoundation/EnvironmentValue.h>
#include <OrvalenFoundation/Utf8.h>

#include <cmath>

namespace orvalen::query {

namespace {

// 0001-01-01T00:00:00Z: the earliest instant a reply can write.
constexpr double kEarliestInstant = -62135596800.0;

}  // namespace

namespace TimePresets {

TimeRange today(double now, const LocalCalendar& calendar) {
    const double start = calendar.startOfDay(now);
    return {start, calendar.addDays(start, 1), "today"};
}

TimeRange yesterday(double now, const LocalCalendar& calendar) {
    const double start = calendar.startOfDay(calendar.addDays(now, -1));
    return {start, calendar.addDays(start, 1), "yesterday"};
}

TimeRange thisWeek(double now, const LocalCalendar& calendar) {
    return {calendar.startOfWeek(now), now, "this-week"};
}

TimeRange lastActiveDay(double lastTimestamp, const LocalCalendar& calendar) {
    const double start = calendar.startOfDay(lastTimestamp);
    return {start, calendar.addDays(start, 1), "last-active-day"};
}

TimeRange recent(const std::string& since, double now) {
    // Characters, not bytes: "é" is one character and the unit a message names.
    const std::u32string characters = decodeUtf8(toValidUtf8(since)).value_or(std::u32string());
    if (characters.size() < 2) {
        throw CLIError::invalidTimeRange("Invalid duration format '" + since + "'. Use e.g. 2h, 30m, 1d, 1w");
    }
    const std::u32string unit = characters.substr(characters.size() - 1);
    const std::string number = encodeUtf8(characters.substr(0, characters.size() - 1));
    const std::optional<double> value = parseDouble(number);
    const std::string valueError = "Invalid duration value in '" + since + "'. Numeric prefix required.";
    if (!value || !std::isfinite(*value) || !(*value > 0)) {
        throw CLIError::invalidTimeRange(valueError);
    }
    double unitSeconds = 0;
    if (unit == U"m") {
        unitSeconds = 60;
    } else if (unit == U"h") {
        unitSeconds = 3600;
    } else if (unit == U"d") {
        unitSeconds = 86400;
    } else if (unit == U"w") {
        unitSeconds = 604800;
    } else {
        throw CLIError::invalidTimeRange("Unknown duration unit '" + encodeUtf8(unit) +
                                         "'. Use m, h, d, or w.");
    }
    const double from = now - *value * unitSeconds;
    // A window reaching before year 1 cannot be written as a date: the number was out of reach.
    if (!std::isfinite(from) || from < kEarliestInstant) {
        throw CLIError::invalidTimeRange(valueError);
    }
    return {from, now, "recent"};
}

TimeRange range(const std::string& from, const std::string& to, const LocalCalendar& calendar) {
    const DateInput start = parseDateInput(from, "--from", calendar);
    const DateInput end = parseDateInput(to, "--to", calendar);
    const double endEpoch = end.isDateOnly ? calendar.addDays(end.epoch, 1) : end.epoch;
    if (!(start.epoch < endEpoch)) {
        throw CLIError::invalidTimeRange("--from must be before --to");
    }
    return {start.epoch, endEpoch, "range"};
}

}  // namespace TimePresets

}  // namespace orvalen::query
