// XcbIdleTimeTests.cpp: the X screensaver extension's idle counter, read from a real Xvfb server.
#include <CaptureX11/IdleTime.xcb.adapter.h>

#include <OrvalenTestSupport/ChildProcess.h>

#include <gtest/gtest.h>

namespace orvalen::platform {
namespace {

TEST(XcbIdleTimeSlow, ReadsTheServersIdleCounterAndZeroWithoutX) {
    testing::XvfbServer server;
    XcbIdleTime idle(server.display());
    const double seconds = idle.secondsSinceLastInput();
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 600.0) << "a server that just started has not been idle for long";
    EXPECT_EQ(XcbIdleTime(":4242").secondsSinceLastInput(), 0.0);
}

}  // namespace
}  // namespace orvalen::platform
