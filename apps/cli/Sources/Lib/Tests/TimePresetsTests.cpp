// TimePresetsTests.cpp: the windows of the time-window commands in a zone without daylight saving
// and in one with it, the first weekday of two locales, the durations and the typed dates.
#include <Lib/CLIError.h>
#include <Lib/DateInput.h>
#include <Lib/TimePresets.h>

#include <gtest/gtest.h>

namespace orvalen::query {
namespace {

// 2026-03-29 is the spring-forward day in Berlin (23 hours), 2026-10-25 the fall-back day (25).
constexpr double kBerlinSpringDayStart = 1774738800;  // 2026-03-29T00:00:00+01:00
constexpr double kBerlinAutumnDayStart = 1792879200;  // 2026-10-25T00:00:00+02:00

TEST(TimePresets, DaysFollowTheZoneAndDaylightSaving) {
    const LocalCalendar berlin("Europe/Berlin", "de_DE");
    const TimeRange spring = TimePresets::today(kBerlinSpringDayStart + 12 * 3600, berlin);
    EXPECT_EQ(spring, (TimeRange{kBerlinSpringDayStart, kBerlinSpringDayStart + 23 * 3600, "today"}));
    const TimeRange autumn = TimePresets::today(kBerlinAutumnDayStart + 3600, berlin);
    EXPECT_EQ(autumn, (TimeRange{kBerlinAutumnDayStart, kBerlinAutumnDayStart + 25 * 3600, "today"}));

    // The day after the spring change: yesterday is the 23-hour day.
    const TimeRange yesterday = TimePresets::yesterday(kBerlinSpringDayStart + 23 * 3600 + 60, berlin);
    EXPECT_EQ(yesterday, (TimeRange{kBerlinSpringDayStart, kBerlinSpringDayStart + 23 * 3600, "yesterday"}));

    const LocalCalendar utc("UTC", "en_US");
    EXPECT_EQ(TimePresets::today(1775000000, utc), (TimeRange{1774915200, 1775001600, "today"}));
    EXPECT_EQ(TimePresets::lastActiveDay(1774915199, utc),
              (TimeRange{1774828800, 1774915200, "last-active-day"}));
}

TEST(TimePresets, WeekStartsOnTheLocalesFirstWeekday) {
    constexpr double kWednesdayNoon = 1775044800;  // 2026-04-01T12:00:00Z, a Wednesday
    const LocalCalendar monday("UTC", "de_DE");
    const LocalCalendar sunday("UTC", "en_US");
    EXPECT_EQ(TimePresets::thisWeek(kWednesdayNoon, monday),
              (TimeRange{1774828800, kWednesdayNoon, "this-week"}));  // Monday 2026-03-30
    EXPECT_EQ(TimePresets::thisWeek(kWednesdayNoon, sunday),
              (TimeRange{1774742400, kWednesdayNoon, "this-week"}));  // Sunday 2026-03-29
}

TEST(TimePresets, ReadsDurations) {
    constexpr double kNow = 1775044800;
    const struct {
        const char* since;
        double seconds;
    } valid[] = {{"2h", 7200}, {"1.5h", 5400}, {"30m", 1800}, {"1d", 86400}, {"1w", 604800}, {"1e1m", 600}};
    for (const auto& c : valid) {
        SCOPED_TRACE(c.since);
        EXPECT_EQ(TimePresets::recent(c.since, kNow), (TimeRange{kNow - c.seconds, kNow, "recent"}));
    }
    const struct {
        const char* since;
        std::string message;
    } invalid[] = {
        {"", "Invalid duration format ''. Use e.g. 2h, 30m, 1d, 1w"},
        {"h", "Invalid duration format 'h'. Use e.g. 2h, 30m, 1d, 1w"},
        {"\xC3\xA9", "Invalid duration format '\xC3\xA9'. Use e.g. 2h, 30m, 1d, 1w"},
        {"90s", "Unknown duration unit 's'. Use m, h, d, or w."},
        {"2H", "Unknown duration unit 'H'. Use m, h, d, or w."},
        {"2\xC3\xA9", "Unknown duration unit '\xC3\xA9'. Use m, h, d, or w."},
        {"0h", "Invalid duration value in '0h'. Numeric prefix required."},
        {"-2h", "Invalid duration value in '-2h'. Numeric prefix required."},
        {"2hours", "Invalid duration value in '2hours'. Numeric prefix required."},
        {" 2h", "Invalid duration value in ' 2h'. Numeric prefix required."},
        {"nanh", "Invalid duration value in 'nanh'. Numeric prefix required."},
        {"infh", "Invalid duration value in 'infh'. Numeric prefix required."},
        {"1e309h", "Invalid duration value in '1e309h'. Numeric prefix required."},
        {"1e300w", "Invalid duration value in '1e300w'. Numeric prefix required."},
        {"9999999w", "Invalid duration value in '9999999w'. Numeric prefix required."},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.since);
        try {
            TimePresets::recent(c.since, kNow);
            ADD_FAILURE() << "no error";
        } catch (const CLIError& error) {
            EXPECT_STREQ(error.code(), "INVALID_TIME_RANGE");
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(TimePresets, ReadsTypedDatesInTheLocalZone) {
    const LocalCalendar berlin("Europe/Berlin", "de_DE");
    const struct {
        const char* text;
        double epoch;
        bool isDateOnly;
    } valid[] = {
        {"2026-04-01T09:30:00Z", 1775035800, false},
        {"2026-04-01T09:30:00+02:00", 1775028600, false},
        {"2026-04-01T09:30:00-0130", 1775041200, false},
        {"2026-04-01T09:30:00", 1775028600, false},  // Berlin summer time, +02:00
        {"2026-04-01", 1774994400, true},
        {"2024-02-29", 1709161200, true},
        {"2026-03-29T02:30:00", 1774747800, false},  // skipped by the spring change: moves forward
    };
    for (const auto& c : valid) {
        SCOPED_TRACE(c.text);
        const DateInput input = parseDateInput(c.text, "--from", berlin);
        EXPECT_EQ(input.epoch, c.epoch);
        EXPECT_EQ(input.isDateOnly, c.isDateOnly);
    }
    for (const char* text :
         {"", "2026-4-1", "2026-02-30", "2025-02-29", "2026-13-01", "2026-04-01T24:00:00", "2026-04-01T09:30",
          "2026-04-01T09:30:00.250Z", "2026-04-01 09:30:00", "20260401", "0000-01-01", "2026-04-01Z",
          "2026-04-01T09:30:00+2:00", " 2026-04-01", "yesterday"}) {
        SCOPED_TRACE(text);
        try {
            parseDateInput(text, "--to", berlin);
            ADD_FAILURE() << "no error";
        } catch (const CLIError& error) {
            EXPECT_EQ(error.message(), std::string("Cannot parse --to date '") + text +
                                           "'. Use ISO 8601 or yyyy-MM-dd format.");
        }
    }
}

TEST(TimePresets, RangeIncludesTheWholeLastDay) {
    const LocalCalendar berlin("Europe/Berlin", "de_DE");
    EXPECT_EQ(TimePresets::range("2026-03-28", "2026-03-29", berlin),
              (TimeRange{kBerlinSpringDayStart - 86400, kBerlinSpringDayStart + 23 * 3600, "range"}));
    EXPECT_EQ(TimePresets::range("2026-04-07", "2026-04-07T18:00:00Z", berlin).to, 1775584800);
    EXPECT_EQ(TimePresets::range("2026-04-07", "2026-04-07", berlin).to - 1775512800, 86400);
    EXPECT_EQ(parseSearchDateArgument("2026-10-25", "--to", true, berlin),
              kBerlinAutumnDayStart + 25 * 3600 - 1);
    for (const auto& [from, to] : {std::pair{"2026-04-07T10:00:00Z", "2026-04-07T10:00:00Z"},
                                   std::pair{"2026-04-08", "2026-04-07T23:00:00"}}) {
        try {
            TimePresets::range(from, to, berlin);
            ADD_FAILURE() << "no error for " << from << " " << to;
        } catch (const CLIError& error) {
            EXPECT_EQ(error.message(), "--from must be before --to");
        }
    }
    try {
        TimePresets::range("a", "b", berlin);
        ADD_FAILURE() << "no error";
    } catch (const CLIError& error) {
        EXPECT_EQ(error.message(), "Cannot parse --from date 'a'. Use ISO 8601 or yyyy-MM-dd format.");
    }
}

}  // namespace
}  // namespace orvalen::query
