// StreamCaptureSettingsTests.cpp: the capture settings' defaults and ranges, with the log line an
// out-of-range value leaves.
#include <Capture/StreamCaptureSettings.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvalen::capture {
namespace {

using testing::MapEnvironment;
using testing::ScopedLogCapture;

struct CaptureSettingCase {
    const char* name;
    const char* value;
    std::int64_t pHashThreshold;    // with the value as ORVALEN_PHASH_THRESHOLD
    std::int64_t churnThreshold;    // with the value as ORVALEN_CHURN_THRESHOLD
    std::int64_t releaseThreshold;  // with the value as ORVALEN_CHURN_RELEASE_THRESHOLD
    double interval;                // with the value as ORVALEN_CHURN_THROTTLE_INTERVAL
    double settle;                  // with the value as ORVALEN_SMALL_CHANGE_SETTLE
    double spacing;                 // with the value as ORVALEN_SMALL_CHANGE_SPACING
    double longestWait;             // with the value as ORVALEN_SMALL_CHANGE_LONGEST_WAIT
    bool logged;                    // each out-of-range setting leaves one line naming it
};

TEST(StreamCaptureSettings, ValuesOutsideTheirRangeGiveTheDefaultAndALine) {
    const CaptureSettingCase cases[] = {
        {"within every range", "7", 7, 7, 7, 7, 7, 7, 7, false},
        {"the largest hash distance that still lets a frame change", "63", 63, 63, 63, 63, 63, 63, 63, false},
        {"a distance no frame exceeds keeps only the first", "64", 4, 64, 64, 64, 64, 64, 64, true},
        {"past 32 bits keeps no frame at all", "2147483648", 4, 20, 5, 30, 5, 30, 60, true},
        {"zero: every change counts, churn throttles at once or never ends, a small change is kept at "
         "once but never waits 0 s",
         "0", 0, 20, 5, 30, 0, 0, 60, true},
        {"negative", "-1", 4, 20, 5, 30, 5, 30, 60, true},
        {"not a number: the default without a line", "abc", 4, 20, 5, 30, 5, 30, 60, false},
    };
    for (const CaptureSettingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        const auto settings = StreamCaptureSettings::fromEnvironment(
            MapEnvironment({{"ORVALEN_PHASH_THRESHOLD", c.value},
                            {"ORVALEN_CHURN_THRESHOLD", c.value},
                            {"ORVALEN_CHURN_RELEASE_THRESHOLD", c.value},
                            {"ORVALEN_CHURN_THROTTLE_INTERVAL", c.value},
                            {"ORVALEN_SMALL_CHANGE_SETTLE", c.value},
                            {"ORVALEN_SMALL_CHANGE_SPACING", c.value},
                            {"ORVALEN_SMALL_CHANGE_LONGEST_WAIT", c.value}}));
        EXPECT_EQ(settings.pHashThreshold, c.pHashThreshold);
        EXPECT_EQ(settings.churnThreshold, c.churnThreshold);
        EXPECT_EQ(settings.churnReleaseThreshold, c.releaseThreshold);
        EXPECT_EQ(settings.churnThrottleIntervalSeconds, c.interval);
        EXPECT_EQ(settings.smallChangeSettleSeconds, c.settle);
        EXPECT_EQ(settings.smallChangeSpacingSeconds, c.spacing);
        EXPECT_EQ(settings.smallChangeLongestWaitSeconds, c.longestWait);
        if (c.logged) {
            EXPECT_FALSE(logs.messagesStartingWith("[Settings] ").empty());
        } else {
            EXPECT_TRUE(logs.messages().empty());
        }
    }
}

TEST(StreamCaptureSettings, TheLineNamesTheSettingTheValueAndTheDefault) {
    ScopedLogCapture logs;
    const auto settings = StreamCaptureSettings::fromEnvironment(
        MapEnvironment({{"ORVALEN_PHASH_THRESHOLD", "65"}, {"ORVALEN_CHURN_THROTTLE_INTERVAL", "inf"}}));
    EXPECT_EQ(settings.pHashThreshold, 4);
    EXPECT_EQ(settings.churnThrottleIntervalSeconds, 30);
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{
                  "[Settings] ORVALEN_PHASH_THRESHOLD=65 is outside 0...63 — using the default 4",
                  "[Settings] ORVALEN_CHURN_THROTTLE_INTERVAL=inf is outside 1...3600 — using the default 30",
              }));
}

}  // namespace
}  // namespace orvalen::capture
