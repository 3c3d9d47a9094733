// RecorderOfflineTests.cpp: the real recorder under Xvfb, built without runtime files (the shipped
// placeholder manifest, as a scripts/run that was offline leaves it). It records without analysis
// until too many frames wait, then pauses; nothing analyses them, so it does not resume by itself,
// and the log, `status` and `top` say what ends it. A low high-water mark plays the 500th frame.
#include "RecorderProcess.h"

#include <OrvalenStatusFiles/PipelineSnapshot.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/DesktopXClient.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdint>
#include <string>

namespace orvalen::app {
namespace {

using ::orvalen::testing::ChildProcess;
using ::orvalen::testing::TemporaryHome;
using testing::kStartUpTimeout;

constexpr const char* kUntil =
    "frames wait for analysis, which cannot run until this build has its runtime files: quit Orvalen, then "
    "run scripts/run again when you are online";

TEST(RecorderOfflineSlow, AtItsHighWaterMarkItPausesAndEverySurfaceSaysWhatEndsIt) {
    TemporaryHome home;
    ::orvalen::testing::XvfbServer xvfb;
    ::orvalen::testing::DesktopXClient desktop(xvfb.display());
    auto environment = testing::recorderEnvironment(home, xvfb.display());
    environment["ORVALEN_ASSET_BASE_URL"] = std::nullopt;
    environment["ORVALEN_ASSET_MANIFEST"] =
        (::orvalen::testing::checkoutFolder() / "apps/recorder/Resources/schema.json").string();
    environment["ORVALEN_CAPTURE_HIGH_WATER"] = "3";
    environment["ORVALEN_CAPTURE_LOW_WATER"] = "1";
    // Every changed screen kept at once: a screen that changes whole every second is busy, whose
    // changes would otherwise wait for a minute.
    environment["ORVALEN_SMALL_CHANGE_SETTLE"] = "0";
    environment["ORVALEN_SMALL_CHANGE_SPACING"] = "0";
    ChildProcess recorder({testing::recorderPath()}, environment);
    // The gate counts on every tenth stored frame: a screen that changes each time, until it pauses.
    std::uint32_t colour = 0x204060;
    const auto pausedForWaitingFrames = [&] {
        desktop.fill(0, 0, 1280, 720, (colour += 0x305070) & 0xFFFFFF);
        return recorder.standardOutputSoFar().find("[RecorderState] paused (backpressure") !=
               std::string::npos;
    };
    ASSERT_TRUE(::orvalen::testing::eventually(pausedForWaitingFrames, 3 * kStartUpTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(recorder.waitForOutput(kUntil, kStartUpTimeout)) << recorder.standardOutputSoFar();
    // The status file's next export (every 2 s) has it.
    ASSERT_TRUE(::orvalen::testing::eventually(
        [&] {
            const auto file = statusfiles::PipelineSnapshot::read(home.orvalenFolder() /
                                                                  statusfiles::PipelineSnapshot::kFileName);
            return file && file->capture.reason == "backpressure";
        },
        kStartUpTimeout));

    const nlohmann::json status = testing::queryStatus(home);
    ASSERT_TRUE(status.is_object());
    const std::string message = status["data"]["operational"]["diagnosis_message"].get<std::string>();
    EXPECT_EQ(status["data"]["operational"]["diagnosis"], "BACKPRESSURE") << message;
    EXPECT_NE(message.find(std::string(kUntil) + "."), std::string::npos) << message;
    EXPECT_EQ(message.find("resumes by itself"), std::string::npos) << message;
    const std::string top = testing::queryTopScreen(home);
    EXPECT_NE(top.find("  Capture:   paused (backpressure)\n"), std::string::npos) << top;
    EXPECT_NE(top.find(kUntil), std::string::npos) << top;
    EXPECT_EQ(top.find("resumes by itself"), std::string::npos) << top;

    const auto exit = testing::quit(recorder, SIGTERM);
    EXPECT_EQ(exit.standardOutput.find("resumes by itself"), std::string::npos) << exit.standardOutput;
}

}  // namespace
}  // namespace orvalen::app
