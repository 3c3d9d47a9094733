// DesktopXClientTests.cpp: the desktop's requests against a real Xvfb server, as another client on
// the same display sees them: monitors come and go in the RandR monitor list, resizing the screen
// reaches a client that selected screen-change events, and a program's windows are listed by title
// and asked to close as a window manager asks.
#include <RecorderTestSupport/DesktopXClient.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <CaptureX11/XcbReply.h>

#include <gtest/gtest.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <poll.h>

namespace orvalen::testing {
namespace {

using namespace std::chrono_literals;

// A client that watches the screen as the recorder would: the monitor list and RandR events.
class Watcher {
public:
    explicit Watcher(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        std::free(
            xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
        firstRandrEvent_ = xcb_get_extension_data(connection_, &xcb_randr_id)->first_event;
    }
    ~Watcher() { xcb_disconnect(connection_); }

    std::set<std::string> monitorNames() {
        std::set<std::string> names;
        auto* reply =
            xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr);
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            auto* name =
                xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, it.data->name), nullptr);
            names.emplace(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
            std::free(name);
        }
        std::free(reply);
        return names;
    }

    void selectScreenChanges() {
        xcb_randr_select_input(connection_, root_, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    // Reads events until an RRScreenChangeNotify reports `sizePx`; false if none did within
    // `timeout`. Earlier screen changes (a CRTC switched off) are passed over: events arrive in
    // order, so one that reports the size came from the request that set it.
    bool waitForScreenChangeTo(std::pair<int, int> sizePx, std::chrono::milliseconds timeout) {
        PacedDeadline deadline(timeout);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const auto owned = platform::ownedReply(event);
                if ((event->response_type & 0x7f) == firstRandrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
                    const auto* change = reinterpret_cast<xcb_randr_screen_change_notify_event_t*>(event);
                    if (std::pair<int, int>{change->width, change->height} == sizePx) {
                        return true;
                    }
                }
            }
            if (deadline.passed()) {
                return false;
            }
            pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&readable, 1, 20);
        }
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::uint8_t firstRandrEvent_;
};

TEST(DesktopXClient, MonitorsComeAndGoInTheMonitorList) {
    XvfbServer server("1600x600x24");
    DesktopXClient desktop(server.display());
    Watcher watcher(server.display());
    const std::set<std::string> before = watcher.monitorNames();

    desktop.setMonitor("LEFT-1", 0, 0, 800, 600);
    desktop.setMonitor("RIGHT-1", 800, 0, 800, 600);
    std::set<std::string> expected = before;
    expected.insert({"LEFT-1", "RIGHT-1"});
    EXPECT_EQ(watcher.monitorNames(), expected);

    desktop.deleteMonitor("LEFT-1");
    expected.erase("LEFT-1");
    EXPECT_EQ(watcher.monitorNames(), expected);
    EXPECT_THROW(desktop.deleteMonitor("LEFT-1"), std::runtime_error) << "already gone";
}

TEST(DesktopXClient, ResizingTheScreenReachesAClientThatSelectedScreenChanges) {
    XvfbServer server("1600x600x24");
    DesktopXClient desktop(server.display());
    Watcher watcher(server.display());
    watcher.selectScreenChanges();

    EXPECT_THROW(desktop.setScreenSize(800, 600), std::runtime_error) << "the display is still on";
    desktop.switchOffOutputs();
    desktop.setScreenSize(800, 600);
    EXPECT_EQ(desktop.screenSizePx(), (std::pair{800, 600}));
    EXPECT_TRUE(watcher.waitForScreenChangeTo({800, 600}, 10s));

    desktop.setScreenSize(1600, 600);
    EXPECT_TRUE(watcher.waitForScreenChangeTo({1600, 600}, 10s));
    EXPECT_THROW(desktop.setScreenSize(3200, 600), std::runtime_error) << "larger than Xvfb's screen";
}

// A program's top-level window with a title, which hears the window manager's close request.
class ProgramWindow {
public:
    ProgramWindow(const std::string& display, const std::string& title, bool mapped)
        : connection_(xcb_connect(display.c_str(), nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        if (mapped) {
            xcb_map_window(connection_, window_);
        }
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    ~ProgramWindow() { xcb_disconnect(connection_); }

    // Whether a WM_PROTOCOLS message came within `timeout`.
    bool askedToClose(std::chrono::milliseconds timeout) {
        pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(timeout.count()));
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const auto owned = platform::ownedReply(event);
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                return true;
            }
        }
        return false;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
};

TEST(DesktopXClient, AProgramsWindowsAreListedByTitleAndAskedToClose) {
    XvfbServer server;
    DesktopXClient desktop(server.display());
    ProgramWindow shown(server.display(), "Orvalen", true);
    ProgramWindow hidden(server.display(), "Hidden", false);
    EXPECT_EQ(desktop.viewableWindowTitles(), std::vector<std::string>{"Orvalen"});
    EXPECT_EQ(desktop.closeWindowsTitled("Hidden"), 0);
    EXPECT_EQ(desktop.closeWindowsTitled("Orvalen"), 1);
    EXPECT_TRUE(shown.askedToClose(10s));
    EXPECT_FALSE(hidden.askedToClose(0ms));
}

TEST(DesktopXClient, WithoutAnXServerSaysSo) {
    EXPECT_THROW(DesktopXClient(":4242"), std::runtime_error);
}

}  // namespace
}  // namespace orvalen::testing
