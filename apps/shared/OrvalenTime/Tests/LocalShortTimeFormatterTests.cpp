// LocalShortTimeFormatterTests.cpp: the short time of day in a given zone and locale, daylight
// saving included.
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
        const char* expected;
    } cases[] = {
        {"Europe/Berlin", "de_DE", winter, "15:07"},
        {"Europe/Berlin", "de_DE", summer, "16:07"},
        {"America/New_York", "en_US", winter, "9:07\u202fAM"},  // CLDR puts a narrow no-break space
        {"America/New_York", "en_US", summer, "10:07\u202fAM"},
        {"Asia/Kolkata", "en_GB", winter, "19:37"},
        {"UTC", "en_GB", winter + std::chrono::milliseconds(59999), "14:07"},  // seconds never round up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.locale);
        EXPECT_EQ(LocalShortTimeFormatter(c.zone, c.locale).format(c.instant), c.expected);
    }
}

}  // namespace
}  // namespace orvalen
