// XcbScreenCaptureTests.cpp: the X11 capture layer against a real Xvfb server that the test starts:
// monitors through RandR, shared-memory grabs at half size, and a clear error without X.
#include <Platform/ScreenCapture.xcb.adapter.h>

#include <OrvalenTestSupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <sys/uio.h>

namespace orvalen::platform {
namespace {

using capture::BgraImage;
using capture::CaptureError;
using capture::DisplayInfo;

// A second client that paints the root window and arranges monitors, as a desktop would.
class XClient {
public:
    explicit XClient(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        // The server answers RandR 1.5 requests only to clients that announced 1.5.
        std::free(
            xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
    }
    ~XClient() { xcb_disconnect(connection_); }

    void fill(int x, int y, int width, int height, std::uint32_t rgb) {
        const xcb_gcontext_t gc = xcb_generate_id(connection_);
        const std::uint32_t values[] = {rgb, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
        xcb_create_gc(connection_, gc, screen_->root, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, values);
        const xcb_rectangle_t rectangle = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                           static_cast<std::uint16_t>(width),
                                           static_cast<std::uint16_t>(height)};
        xcb_poly_fill_rectangle(connection_, screen_->root, gc, 1, &rectangle);
        xcb_free_gc(connection_, gc);
        sync();
    }

    void setMonitor(const std::string& name, int x, int y, int width, int height) {
        auto atom = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
        xcb_randr_monitor_info_t info{};
        info.name = atom->atom;
        info.x = static_cast<std::int16_t>(x);
        info.y = static_cast<std::int16_t>(y);
        info.width = static_cast<std::uint16_t>(width);
        info.height = static_cast<std::uint16_t>(height);
        info.width_in_millimeters = static_cast<std::uint32_t>(width / 4);
        info.height_in_millimeters = static_cast<std::uint32_t>(height / 4);
        std::free(atom);
        // Sent by hand: libxcb's xcb_randr_set_monitor() gets the request length wrong and the server
        // drops the connection. RRSetMonitor is minor opcode 43: window, then the monitor record.
        struct {
            std::uint8_t majorOpcode;
            std::uint8_t minorOpcode;
            std::uint16_t lengthInWords;
            xcb_window_t window;
            xcb_randr_monitor_info_t monitor;
        } request{xcb_get_extension_data(connection_, &xcb_randr_id)->major_opcode, 43, 8, screen_->root,
                  info};
        static_assert(sizeof(request) == 32);
        iovec parts[4] = {};
        parts[2] = {&request, sizeof(request)};
        xcb_protocol_request_t protocol = {2, &xcb_randr_id, 43, 0};
        const xcb_void_cookie_t cookie = {
            xcb_send_request(connection_, XCB_REQUEST_CHECKED | XCB_REQUEST_RAW, parts + 2, &protocol)};
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        ASSERT_EQ(error, nullptr) << "RRSetMonitor refused";
        sync();
    }

private:
    void sync() {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
};

// Blue, green, red of the half-size frame's pixel (x, y).
std::array<int, 3> pixelAt(const BgraImage& image, int x, int y) {
    const std::uint8_t* pixel = image.pixels.data() + (static_cast<std::size_t>(y) * image.widthPx + x) * 4;
    return {pixel[0], pixel[1], pixel[2]};
}

TEST(XcbScreenCaptureSlow, GrabsTheMonitorAtHalfSize) {
    testing::XvfbServer server("1920x1080x24");
    XClient desktop(server.display());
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
    XClient desktop(server.display());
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
