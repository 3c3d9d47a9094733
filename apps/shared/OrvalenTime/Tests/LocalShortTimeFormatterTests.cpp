// LocalShortTimeFormatterTests.cpp: the short time of day, alone and after the short date, in a
// given zone and locale, daylight saving included.
#include <OrvalenTime/LocalShortTimeFormatter.h>

#include <gtest/gtest.h>

namespace orvalen {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(LocalShortTimeFormatter, WritesTheLocalesShortTimeInTheZone) {
    const system_clock::time_point winter{seconds(1797430020)};  // 2026-12-16T14:07:00Z
    const system_clock::time_point summer{seconds(1782914820)};  // 2026-07-01T14:07:00Z
    const struct {
        const char* zone;
        const char* locale;
        system_clock::time_point instant;
        const char* time;
        const char* dateAndTime;
    } cases[] = {
        {"Europe/Berlin", "de_DE", winter, "15:07", "16.12.26, 15:07"},
        {"Europe/Berlin", "de_DE", summer, "16:07", "01.07.26, 16:07"},
        // CLDR puts a narrow no-break space before AM and PM.
        {"America/New_York", "en_US", winter, "9:07\u202fAM", "12/16/26, 9:07\u202fAM"},
        {"America/New_York", "en_US", summer, "10:07\u202fAM", "7/1/26, 10:07\u202fAM"},
        {"Asia/Kolkata", "en_GB", winter, "19:37", "16/12/2026, 19:37"},
        {"Asia/Tokyo", "en_GB", winter + std::chrono::hours(10), "09:07", "17/12/2026, 09:07"},  // a day on
        {"UTC", "en_GB", winter + std::chrono::milliseconds(59999), "14:07",
         "16/12/2026, 14:07"},  // never rounds up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.locale);
        const LocalShortTimeFormatter formatter(c.zone, c.locale);
        EXPECT_EQ(formatter.format(c.instant), c.time);
        EXPECT_EQ(formatter.formatWithDate(c.instant), c.dateAndTime);
    }
}

}  // namespace
}  // namespace orvalen
