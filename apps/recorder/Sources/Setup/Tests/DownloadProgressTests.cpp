// DownloadProgressTests.cpp: the meter that turns a transfer's byte counts into reports (how often,
// the rate over its window, the time left) on a clock the test moves, and the one-line text.
#include <Setup/DownloadProgress.h>

#include <OrvalenTestSupport/ManualClock.h>

#include <gtest/gtest.h>

#include <vector>

namespace orvalen::setup {
namespace {

using namespace std::chrono_literals;
using orvalen::testing::ManualClock;

class MeterTest : public ::testing::Test {
protected:
    ManualClock clock;
    std::vector<DownloadProgress> reports;
    DownloadMeter meter{"gliner-ner", clock,
                        [this](const DownloadProgress& report) { reports.push_back(report); }};
};

TEST_F(MeterTest, ReportsAtOnceThenOnceASecondAndAlwaysTheLastByte) {
    meter.update(0, 1'000'000);  // the reply's head: nothing received yet
    clock.advance(300ms);
    meter.update(100'000, 1'000'000);
    clock.advance(300ms);
    meter.update(200'000, 1'000'000);
    ASSERT_EQ(reports.size(), 1u) << "reports within the second after one are held back";
    EXPECT_EQ(reports[0].receivedBytes, 0);

    clock.advance(400ms);
    meter.update(300'000, 1'000'000);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].receivedBytes, 300'000);

    clock.advance(100ms);
    meter.update(1'000'000, 1'000'000);  // the last byte is reported however soon it comes
    meter.update(1'000'000, 1'000'000);  // libcurl repeats the final counts: no second report
    clock.advance(5s);
    meter.update(1'000'000, 1'000'000);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].receivedBytes, 1'000'000);
    EXPECT_EQ(reports[2].totalBytes, 1'000'000);
    EXPECT_EQ(reports[2].assetID, "gliner-ner");
}

TEST_F(MeterTest, RateFollowsTheLastFewSecondsAndGivesTheTimeLeft) {
    // 1 MB/s for ten seconds, then 4 MB/s: after five seconds at the new speed the rate is the new one.
    std::int64_t received = 0;
    meter.update(received, 100'000'000);
    for (int second = 0; second < 10; ++second) {
        clock.advance(1s);
        received += 1'000'000;
        meter.update(received, 100'000'000);
    }
    ASSERT_TRUE(reports.back().bytesPerSecond);
    EXPECT_DOUBLE_EQ(*reports.back().bytesPerSecond, 1'000'000);
    EXPECT_EQ(reports.back().timeLeft, 90s);
    for (int second = 0; second < 5; ++second) {
        clock.advance(1s);
        received += 4'000'000;
        meter.update(received, 100'000'000);
    }
    EXPECT_DOUBLE_EQ(*reports.back().bytesPerSecond, 4'000'000);
    EXPECT_EQ(reports.back().timeLeft, 18s);  // 70 MB left: 17.5 s, rounded up
}

TEST_F(MeterTest, NoRateInTheFirstSecondAndNoTimeLeftWithoutALength) {
    meter.update(0, 0);
    clock.advance(500ms);
    meter.update(50'000, 0);
    clock.advance(1500ms);
    meter.update(2'000'000, 0);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].bytesPerSecond, std::nullopt);
    EXPECT_EQ(reports[0].totalBytes, std::nullopt);
    ASSERT_TRUE(reports[1].bytesPerSecond);
    EXPECT_DOUBLE_EQ(*reports[1].bytesPerSecond, 1'000'000);
    EXPECT_EQ(reports[1].timeLeft, std::nullopt);
}

TEST(DownloadProgressText, SaysHowFarInOneLine) {
    struct Case {
        DownloadProgress progress;
        std::string expected;
    };
    const Case cases[] = {
        {{"m", 0, std::nullopt, std::nullopt, std::nullopt}, "0 B"},
        {{"m", 4'000'000, std::nullopt, std::nullopt, std::nullopt}, "4.0 MB"},
        {{"m", 312'400'000, 1'700'000'000, 8'200'000.0, 171s},
         "312 MB of 1.7 GB (18%) \u00B7 8.2 MB/s \u00B7 about 3 min left"},
        {{"m", 900, 73'000'000, 950.0, 40s}, "900 B of 73 MB (0%) \u00B7 950 B/s \u00B7 about 40 s left"},
        {{"m", 12'600, 2'000'000'000, 2'400.0, 7400s},
         "13 KB of 2.0 GB (0%) \u00B7 2 KB/s \u00B7 about 2 h 4 min left"},
        {{"m", 73'000'000, 73'000'000, 50'000'000.0, 0s}, "73 MB of 73 MB (100%) \u00B7 50 MB/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(downloadProgressText(c.progress), c.expected);
    }
}

}  // namespace
}  // namespace orvalen::setup
