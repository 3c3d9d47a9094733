// LocalCalendarTests.cpp: the user's calendar through ICU: day boundaries and calendar days across
// daylight-saving changes, wall-clock times that a change skips or repeats, the texts with their
// offsets, and the first weekday taken from the locale variables.
#include <OrvalenTime/LocalCalendar.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <optional>

namespace orvalen {
namespace {

// 2026-03-29 and 2026-10-25 are Berlin's daylight-saving changes (02:00 CET -> 03:00 CEST, and
// 03:00 CEST -> 02:00 CET).
constexpr double kSpringNoonUtc = 1774785600;  // 2026-03-29T12:00:00Z
constexpr double kAutumnNoonUtc = 1792929600;  // 2026-10-25T12:00:00Z
constexpr double kHour = 3600;

TEST(LocalCalendar, DaysFollowDaylightSavingChanges) {
    const LocalCalendar berlin("Europe/Berlin", "de_DE");
    const double springStart = berlin.startOfDay(kSpringNoonUtc);
    EXPECT_EQ(springStart, kSpringNoonUtc - 13 * kHour);  // 00:00 CET is 23:00Z the day before
    EXPECT_EQ(berlin.addDays(springStart, 1) - springStart, 23 * kHour);
    const double autumnStart = berlin.startOfDay(kAutumnNoonUtc);
    EXPECT_EQ(autumnStart, kAutumnNoonUtc - 14 * kHour);  // 00:00 CEST is 22:00Z the day before
    EXPECT_EQ(berlin.addDays(autumnStart, 1) - autumnStart, 25 * kHour);
    EXPECT_EQ(berlin.addDays(autumnStart, -1), autumnStart - 24 * kHour);
    EXPECT_EQ(berlin.zoneIdentifier(), "Europe/Berlin");
}

TEST(LocalCalendar, WallClockTimesResolveAcrossChanges) {
    const LocalCalendar berlin("Europe/Berlin", "de_DE");
    const struct {
        const char* name;
        CivilDateTime local;
        double expected;
    } cases[] = {
        {"an ordinary time: 14:05:09 CET", {2026, 12, 16, 14, 5, 9}, 1797429909 - kHour},
        {"skipped 02:30 resolves forward to 03:30 CEST",
         {2026, 3, 29, 2, 30, 0},
         kSpringNoonUtc - 10.5 * kHour},
        {"repeated 02:30 is the later one, in CET", {2026, 10, 25, 2, 30, 0}, kAutumnNoonUtc - 10.5 * kHour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(berlin.instantOf(c.local), c.expected);
    }
}

TEST(LocalCalendar, TextsCarryTheLocalDayAndOffset) {
    const struct {
        const char* zone;
        double instant;
        const char* date;
        const char* dateTime;
    } cases[] = {
        {"UTC", 1797429909.9, "2026-12-16", "2026-12-16T14:05:09Z"},  // the fraction is floored
        {"Europe/Berlin", 1797429909, "2026-12-16", "2026-12-16T15:05:09+01:00"},
        {"Europe/Berlin", kSpringNoonUtc, "2026-03-29", "2026-03-29T14:00:00+02:00"},
        {"Europe/Berlin", 1797463800, "2026-12-17", "2026-12-17T00:30:00+01:00"},  // 23:30Z the 16th
        {"America/St_Johns", 1797429909, "2026-12-16", "2026-12-16T10:35:09-03:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.dateTime);
        const LocalCalendar calendar(c.zone, "en_US");
        EXPECT_EQ(calendar.formatDate(c.instant), c.date);
        EXPECT_EQ(calendar.formatDateTimeWithOffset(c.instant), c.dateTime);
    }
}

TEST(LocalCalendar, TheLocaleVariablesSetTheFirstWeekday) {
    constexpr double kWednesdayNoonUtc = 1797422400;  // 2026-12-16T12:00:00Z
    const struct {
        const char* name;
        std::optional<std::string> all, time, lang;
        const char* weekStart;  // the local day, far from midnight in every zone within 11 hours
    } cases[] = {
        {"LC_ALL wins, charset and modifier dropped", "de_DE.UTF-8@euro", "en_US", "en_US.UTF-8",
         "2026-12-14"},
        {"an empty LC_ALL falls through to LC_TIME", "", "de_DE", "en_US", "2026-12-14"},
        {"LANG last", std::nullopt, std::nullopt, "en_US.UTF-8", "2026-12-13"},
        {"LANG of another Monday locale", std::nullopt, std::nullopt, "fr_FR.UTF-8", "2026-12-14"},
        {"C is the POSIX locale", std::nullopt, std::nullopt, "C", "2026-12-13"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, "2026-12-13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScopedEnvironmentVariable all("LC_ALL", c.all);
        const testing::ScopedEnvironmentVariable time("LC_TIME", c.time);
        const testing::ScopedEnvironmentVariable lang("LANG", c.lang);
        const LocalCalendar calendar;
        EXPECT_EQ(calendar.formatDate(calendar.startOfWeek(kWednesdayNoonUtc)), c.weekStart);
    }
}

}  // namespace
}  // namespace orvalen
