// IsoTimeTests.cpp: the UTC "Z" instant of logs, files and JSON, and the reader of internet date-times.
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

TEST(IsoTime, ReadsInternetDateTimes) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-16T02:56:26Z", 1797389786},
        {"2026-12-16T04:56:26+02:00", 1797389786},
        {"2026-12-15T21:26:26-05:30", 1797389786},
        {"2024-02-29T12:00:00Z", 1709208000},
        {"2023-02-29T12:00:00Z", std::nullopt},
        {"2026-12-16T02:56:26.500Z", std::nullopt},
        {"2026-12-16 02:56:26Z", std::nullopt},
        {"2026-12-16T02:56:26", std::nullopt},
        {"2026-12-16T24:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-16T02:56:26z", std::nullopt},
        {"+026-12-16T02:56:26Z", std::nullopt},
        // The system clock counts nanoseconds in 64 bits: 1677-09-21T00:12:44Z to 2262-04-11T23:47:16Z.
        {"1677-09-21T00:12:44Z", -9223372036},
        {"2262-04-11T23:47:16Z", 9223372036},
        {"1677-09-21T00:12:43Z", std::nullopt},
        {"2262-04-11T23:47:17Z", std::nullopt},
        {"0026-12-16T02:56:20Z", std::nullopt},
        {"9999-12-31T23:59:59-23:59", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parseInternetDateTime(text);
        ASSERT_EQ(parsed.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(*parsed, std::chrono::system_clock::time_point(std::chrono::seconds(*expected)));
            EXPECT_EQ(parseInternetDateTime(formatIsoUtc(*parsed)), parsed);
        }
    }
}

}  // namespace
}  // namespace orvalen
