// CaptureWatermarksTests.cpp: the backpressure gate's marks come from the environment as strict
// integers, each falling back to its own default, and are never checked against each other.
#include <App/Pauses/CaptureWatermarks.h>

#include <OrvalenTestSupport/MapEnvironment.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvalen::app {
namespace {

struct WatermarkCase {
    const char* name;
    std::optional<std::string> high;  // nullopt: unset
    std::optional<std::string> low;
    CaptureWatermarks expected;
};

TEST(CaptureWatermarks, StrictIntegersOrTheDefaultsAndNoCrossCheck) {
    const WatermarkCase cases[] = {
        {"both unset", std::nullopt, std::nullopt, {500, 100}},
        {"plain", "750", "80", {750, 80}},
        {"plus sign", "+750", std::nullopt, {750, 100}},
        {"negative marks give the defaults", "-5", "-7", {500, 100}},
        {"a zero high mark gives its default, a zero low mark is kept", "0", "0", {500, 0}},
        {"the smallest high mark", "1", std::nullopt, {1, 100}},
        {"past a million", "1000001", "1000001", {500, 100}},
        {"empty", "", "", {500, 100}},
        {"leading space", " 750", std::nullopt, {500, 100}},
        {"trailing space", "750 ", std::nullopt, {500, 100}},
        {"fraction", "7.5", std::nullopt, {500, 100}},
        {"hexadecimal", "0x10", std::nullopt, {500, 100}},
        {"beyond 64 bits", "99999999999999999999", std::nullopt, {500, 100}},
        {"low above high is kept", "50", "200", {50, 200}},
        {"one bad mark keeps the other", "abc", "42", {500, 42}},
    };
    for (const WatermarkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ::orvalen::testing::MapEnvironment environment(
            {{"ORVALEN_CAPTURE_HIGH_WATER", c.high}, {"ORVALEN_CAPTURE_LOW_WATER", c.low}});
        EXPECT_EQ(CaptureWatermarks::fromEnvironment(environment), c.expected);
    }
}

}  // namespace
}  // namespace orvalen::app
