// IsoTimeTests.cpp: the UTC "Z" instant of logs, files and JSON.
#include <OrvalenFoundation/IsoTime.h>

#include <gtest/gtest.h>

namespace orvalen {
namespace {

TEST(IsoTime, FormatsUtcWithoutFraction) {
    using namespace std::chrono;
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1741356309, "2025-03-07T14:05:09Z"},
        {1741356309.999, "2025-03-07T14:05:09Z"},  // the fraction is floored, never rounded up
        {951782400, "2000-02-29T00:00:00Z"},       // leap day of a century leap year
        {-1, "1969-12-31T23:59:59Z"},
        {-0.5, "1969-12-31T23:59:59Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatIsoUtc(c.seconds), c.expected);
    }
    const system_clock::time_point instant =
        system_clock::time_point(seconds(1741356309)) + milliseconds(999);
    EXPECT_EQ(formatIsoUtc(instant), "2025-03-07T14:05:09Z");
}

}  // namespace
}  // namespace orvalen
