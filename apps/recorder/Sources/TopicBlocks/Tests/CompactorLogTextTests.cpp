// CompactorLogTextTests.cpp: numbers and instants as the compactor's log lines write them.
#include <TopicBlocks/CompactorLogText.h>

#include <gtest/gtest.h>

#include <limits>

namespace orvalen::topicblocks {
namespace {

TEST(CompactorLogText, WritesTheShortestDecimalThatReadsBack) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1743246000, "1743246000.0"},
        {1743246000.25, "1743246000.25"},
        {0.1, "0.1"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {-12, "-12.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimalText(c.value), c.text);
    }
}

TEST(CompactorLogText, WritesAnInstantInUtcWithItsOffset) {
    EXPECT_EQ(utcInstantText(1743202800), "2025-03-28 23:00:00 +0000");
    EXPECT_EQ(utcInstantText(1743202800.999), "2025-03-28 23:00:00 +0000");
    EXPECT_EQ(utcInstantText(0), "1970-01-01 00:00:00 +0000");
}

}  // namespace
}  // namespace orvalen::topicblocks
