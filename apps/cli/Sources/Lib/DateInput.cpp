#include "DateInput.h"

#include <OrvalenFoundation/IsoTime.h>

#include <Lib/CLIError.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvalen::query {

namespace {

// Exactly `count` ASCII digits at `position`.
std::optional<int> digits(std::string_view text, size_t position, size_t count) {
    if (position + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (size_t i = position; i < position + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// "yyyy-MM-dd" at the start of the text.
std::optional<CivilDateTime> readDate(std::string_view text) {
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!year || !month || !day || text.size() < 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) {
        return std::nullopt;
    }
    CivilDateTime civil;
    civil.year = *year;
    civil.month = *month;
    civil.day = *day;
    return civil;
}

// "yyyy-MM-ddTHH:mm:ss" at the start of the text.
std::optional<CivilDateTime> readDateTime(std::string_view text) {
    auto civil = readDate(text);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!civil || !hour || !minute || !second || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    if (*hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    civil->hour = *hour;
    civil->minute = *minute;
    civil->second = *second;
    return civil;
}

// The internet date-time: a date-time followed by "Z" or an offset "+hh:mm" / "+hhmm".
std::optional<double> readZonedDateTime(std::string_view text) {
    const auto civil = readDateTime(text);
    if (!civil || text.size() < 20) {
        return std::nullopt;
    }
    const std::string_view zone = text.substr(19);
    int offsetSeconds = 0;
    if (zone != "Z") {
        if (zone.size() != 6 && zone.size() != 5) {
            return std::nullopt;
        }
        if (zone[0] != '+' && zone[0] != '-') {
            return std::nullopt;
        }
        const bool withColon = zone.size() == 6;
        if (withColon && zone[3] != ':') {
            return std::nullopt;
        }
        const auto hours = digits(zone, 1, 2);
        const auto minutes = digits(zone, withColon ? 4 : 3, 2);
        if (!hours || !minutes || *hours > 23 || *minutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (*hours * 3600 + *minutes * 60) * (zone[0] == '-' ? -1 : 1);
    }
    const std::int64_t days =
        daysFromCivil(civil->year, static_cast<unsigned>(civil->month), static_cast<unsigned>(civil->day));
    const std::int64_t seconds = days * 86400 + civil->hour * 3600 + civil->minute * 60 + civil->second;
    return static_cast<double>(seconds - offsetSeconds);
}

}  // namespace

DateInput parseDateInput(const std::string& value, const std::string& label, const LocalCalendar& calendar) {
    if (const auto zoned = readZonedDateTime(value)) {
        return {*zoned, false};
    }
    if (value.size() == 19) {
        if (const auto local = readDateTime(value)) {
            return {calendar.instantOf(*local), false};
        }
    }
    if (value.size() == 10) {
        if (const auto date = readDate(value)) {
            return {calendar.instantOf(*date), true};
        }
    }
    throw CLIError::invalidTimeRange("Cannot parse " + label + " date '" + value +
                                     "'. Use ISO 8601 or yyyy-MM-dd format.");
}

DateInput parseSearchDateInput(const std::string& value, const std::string& label,
                               const LocalCalendar& calendar) {
    return parseDateInput(value, label, calendar);
}

double parseSearchDateArgument(const std::string& value, const std::string& label, bool isEndOfDay,
                               const LocalCalendar& calendar) {
    const DateInput input = parseSearchDateInput(value, label, calendar);
    if (!input.isDateOnly || !isEndOfDay) {
        return input.epoch;
    }
    // 23:59:59 on the wall clock of that day, also on a day that daylight saving makes 23 or 25
    // hours long.
    CivilDateTime endOfDay = *readDate(value);
    endOfDay.hour = 23;
    endOfDay.minute = 59;
    endOfDay.second = 59;
    return calendar.instantOf(endOfDay);
}

}  // namespace orvalen::query
