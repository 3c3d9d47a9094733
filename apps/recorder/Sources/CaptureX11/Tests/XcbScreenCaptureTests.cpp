// XcbScreenCaptureTests.cpp: the X11 capture layer against a real Xvfb server that the test starts:
// monitors through RandR, shared-memory grabs at half size, and a clear error without X.
#include <CaptureX11/ScreenCapture.xcb.adapter.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <RecorderTestSupport/DesktopXClient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::platform {
namespace {

using capture::BgraImage;
using capture::CaptureError;
using capture::DisplayInfo;
using testing::DesktopXClient;

// Blue, green, red of the half-size frame's pixel (x, y).
std::array<int, 3> pixelAt(const BgraImage& image, int x, int y) {
    const std::uint8_t* pixel = image.pixels.data() + (static_cast<std::size_t>(y) * image.widthPx + x) * 4;
    return {pixel[0], pixel[1], pixel[2]};
}

TEST(XcbScreenCaptureSlow, GrabsTheMonitorAtHalfSize) {
    testing::XvfbServer server("1920x1080x24");
    DesktopXClient desktop(server.display());
    desktop.fill(0, 0, 1920, 1080, 0x000000);
    desktop.fill(100, 200, 300, 400, 0xff8000);  // orange block
    XcbScreenCapture capture(server.display());
    const std::vector<DisplayInfo> displays = capture.listDisplays();
    ASSERT_EQ(displays.size(), 1U);
    EXPECT_EQ(displays[0].widthPx, 1920);
    EXPECT_EQ(displays[0].heightPx, 1080);
    EXPECT_EQ(displays[0].id, XcbScreenCapture::displayIdForName(displays[0].name));

    const std::optional<BgraImage> frame = capture.grab(displays[0].id);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->widthPx, 960);
    EXPECT_EQ(frame->heightPx, 540);
    EXPECT_EQ(pixelAt(*frame, 50, 100), (std::array<int, 3>{0x00, 0x80, 0xff}));
    EXPECT_EQ(pixelAt(*frame, 199, 299), (std::array<int, 3>{0x00, 0x80, 0xff}));
    EXPECT_EQ(pixelAt(*frame, 49, 100), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(pixelAt(*frame, 200, 300), (std::array<int, 3>{0, 0, 0}));

    // The picture is read afresh on every grab.
    desktop.fill(0, 0, 1920, 1080, 0x204060);
    EXPECT_EQ(pixelAt(*capture.grab(displays[0].id), 50, 100), (std::array<int, 3>{0x60, 0x40, 0x20}));
    EXPECT_FALSE(capture.grab(displays[0].id + 1)) << "an unknown monitor gives no frame";
}

TEST(XcbScreenCaptureSlow, EachRandrMonitorIsADisplayWithAStableId) {
    testing::XvfbServer server("1600x600x24");
    DesktopXClient desktop(server.display());
    desktop.setMonitor("LEFT-1", 0, 0, 800, 600);
    desktop.setMonitor("RIGHT-1", 800, 0, 800, 600);
    desktop.fill(800, 0, 800, 600, 0x00ff00);
    XcbScreenCapture capture(server.display());
    std::vector<DisplayInfo> displays = capture.listDisplays();
    std::erase_if(displays, [](const DisplayInfo& d) { return d.name != "LEFT-1" && d.name != "RIGHT-1"; });
    ASSERT_EQ(displays.size(), 2U);
    std::sort(displays.begin(), displays.end(), [](const auto& a, const auto& b) { return a.xPx < b.xPx; });
    EXPECT_EQ(displays[0],
              (DisplayInfo{XcbScreenCapture::displayIdForName("LEFT-1"), "LEFT-1", 0, 0, 800, 600}));
    EXPECT_EQ(displays[1],
              (DisplayInfo{XcbScreenCapture::displayIdForName("RIGHT-1"), "RIGHT-1", 800, 0, 800, 600}));
    EXPECT_NE(displays[0].id, displays[1].id);

    const std::optional<BgraImage> right = capture.grab(displays[1].id);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->widthPx, 400);
    EXPECT_EQ(pixelAt(*right, 0, 0), (std::array<int, 3>{0, 0xff, 0}));

    // Another connection (a restarted recorder) names the same monitors with the same ids.
    XcbScreenCapture again(server.display());
    bool foundRight = false;
    for (const DisplayInfo& display : again.listDisplays()) {
        foundRight = foundRight || display.id == displays[1].id;
    }
    EXPECT_TRUE(foundRight);
}

TEST(XcbScreenCaptureSlow, EachListingSeesTheScreenAtItsSizeNow) {
    testing::XvfbServer server("1600x600x24");
    DesktopXClient desktop(server.display());
    desktop.switchOffOutputs();
    desktop.setScreenSize(800, 600);
    XcbScreenCapture capture(server.display());  // connects to the small screen
    // A second display is plugged in: the desktop grows the screen and puts a monitor on the new part.
    desktop.setScreenSize(1600, 600);
    desktop.setMonitor("RIGHT-1", 800, 0, 800, 600);
    desktop.fill(800, 0, 800, 600, 0x0000ff);
    std::vector<DisplayInfo> displays = capture.listDisplays();
    std::erase_if(displays, [](const DisplayInfo& d) { return d.name != "RIGHT-1"; });
    ASSERT_EQ(displays.size(), 1U) << "the monitor on the grown part of the screen is listed";
    EXPECT_EQ(displays[0],
              (DisplayInfo{XcbScreenCapture::displayIdForName("RIGHT-1"), "RIGHT-1", 800, 0, 800, 600}));
    const std::optional<BgraImage> right = capture.grab(displays[0].id);
    ASSERT_TRUE(right);
    EXPECT_EQ(pixelAt(*right, 10, 10), (std::array<int, 3>{0xff, 0, 0}));

    // The screen shrinks again: the monitor left behind lies off the screen and is not listed.
    desktop.switchOffOutputs();
    desktop.setScreenSize(800, 600);
    for (const DisplayInfo& display : capture.listDisplays()) {
        EXPECT_NE(display.name, "RIGHT-1");
    }
}

TEST(XcbScreenCapture, WithoutAnXServerSaysCaptureIsUnavailable) {
    for (const char* display : {":4242", "not-a-display"}) {
        SCOPED_TRACE(display);
        try {
            XcbScreenCapture capture(display);
            FAIL() << "expected a CaptureError";
        } catch (const CaptureError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "X11 capture unavailable: cannot connect to the X display " + std::string(display));
        }
    }
}

}  // namespace
}  // namespace orvalen::platform
