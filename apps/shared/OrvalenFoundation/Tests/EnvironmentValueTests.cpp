// EnvironmentValueTests.cpp: the strict setting readers. A value that is not wholly of the
// required form must give the default, never a half-parsed number.
#include <OrvalenFoundation/EnvironmentValue.h>

#include <OrvalenTestSupport/MapEnvironment.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace orvalen {
namespace {

TEST(EnvironmentValue, IntegersAreSignedDecimalDigitsOnly) {
    const struct {
        const char* text;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"4", 4},
        {"+7", 7},
        {"-12", -12},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 4", std::nullopt},
        {"4 ", std::nullopt},
        {"4.0", std::nullopt},
        {"1e3", std::nullopt},
        {"abc", std::nullopt},
        {"0x10", std::nullopt},
        {"++1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseInteger(c.text), c.expected);
    }
}

TEST(EnvironmentValue, DoublesMustBeWhollyNumbers) {
    EXPECT_EQ(parseDouble("30"), 30.0);
    EXPECT_EQ(parseDouble("-2.5"), -2.5);
    EXPECT_EQ(parseDouble("1e3"), 1000.0);
    EXPECT_EQ(parseDouble(".5"), 0.5);
    EXPECT_TRUE(std::isinf(*parseDouble("inf")));
    EXPECT_TRUE(std::isnan(*parseDouble("nan")));
    EXPECT_TRUE(std::isinf(*parseDouble("1e999")));
    for (const char* bad : {"", " 1", "1 ", "1.5s", "abc", "1,5", "--1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseDouble(bad), std::nullopt);
    }
}

TEST(EnvironmentValue, BooleanRules) {
    const struct {
        const char* text;
        bool exactlyTrue;
        bool trueIgnoringCase;
        bool switchOn;
    } cases[] = {
        {"true", true, true, true},  {"TRUE", false, true, true},   {"True", false, true, true},
        {"1", false, true, true},    {"yes", false, false, true},   {"on", false, false, true},
        {"", false, false, false},   {"0", false, false, false},    {"false", false, false, false},
        {"NO", false, false, false}, {" true", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isExactlyTrue(c.text), c.exactlyTrue);
        EXPECT_EQ(isTrueIgnoringCase(c.text), c.trueIgnoringCase);
        EXPECT_EQ(isSwitchOn(c.text), c.switchOn);
    }
}

TEST(EnvironmentValue, SettingsFallBackToTheirDefault) {
    const testing::MapEnvironment environment(
        {{"GOOD", "12"}, {"EMPTY", ""}, {"BAD", "12x"}, {"REAL", "2.5"}});
    EXPECT_EQ(integerSetting(environment, "GOOD", 4), 12);
    EXPECT_EQ(integerSetting(environment, "EMPTY", 4), 4);
    EXPECT_EQ(integerSetting(environment, "BAD", 4), 4);
    EXPECT_EQ(integerSetting(environment, "MISSING", 4), 4);
    EXPECT_EQ(integerSetting(environment, "REAL", 4), 4);
    EXPECT_EQ(doubleSetting(environment, "REAL", 30.0), 2.5);
    EXPECT_EQ(doubleSetting(environment, "BAD", 30.0), 30.0);
}

}  // namespace
}  // namespace orvalen
