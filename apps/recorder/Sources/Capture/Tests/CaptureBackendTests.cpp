// CaptureBackendTests.cpp: the back end each kind of session gets, and the reason the log gives.
#include <Capture/CaptureBackend.h>

#include <OrvalenTestSupport/MapEnvironment.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvalen::capture {
namespace {

using testing::MapEnvironment;

struct BackendCase {
    const char* name;
    std::optional<std::string> sessionType;     // XDG_SESSION_TYPE, nullopt when unset
    std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
    std::optional<std::string> xDisplay;        // DISPLAY
    CaptureBackend backend;
    const char* reason;
};

TEST(CaptureBackend, EachSessionGetsItsBackEndAndSaysWhy) {
    const BackendCase cases[] = {
        {"a Wayland login with XWayland beside it", "wayland", "wayland-0", ":0", CaptureBackend::wayland,
         "XDG_SESSION_TYPE=wayland"},
        {"a Wayland login whose compositor socket is not in this environment", "wayland", std::nullopt,
         std::nullopt, CaptureBackend::wayland, "XDG_SESSION_TYPE=wayland"},
        {"an X11 login", "x11", std::nullopt, ":0", CaptureBackend::x11, "XDG_SESSION_TYPE=x11"},
        {"an X11 login running a nested Wayland compositor", "x11", "wayland-1", ":0", CaptureBackend::x11,
         "XDG_SESSION_TYPE=x11"},
        {"a compositor started by hand from a text console", "tty", "wayland-1", std::nullopt,
         CaptureBackend::wayland, "WAYLAND_DISPLAY=wayland-1"},
        {"no session type, a Wayland socket", std::nullopt, "wayland-0", std::nullopt,
         CaptureBackend::wayland, "WAYLAND_DISPLAY=wayland-0"},
        {"an empty WAYLAND_DISPLAY names no compositor", std::nullopt, "", ":99", CaptureBackend::x11,
         "no Wayland session in the environment"},
        {"a text console with an X server started by hand", "tty", std::nullopt, ":1", CaptureBackend::x11,
         "XDG_SESSION_TYPE=tty and no WAYLAND_DISPLAY"},
        {"nothing at all: X11, which then says there is no X display", std::nullopt, std::nullopt,
         std::nullopt, CaptureBackend::x11, "no Wayland session in the environment"},
        {"the session type is compared exactly", "Wayland", std::nullopt, ":0", CaptureBackend::x11,
         "XDG_SESSION_TYPE=Wayland and no WAYLAND_DISPLAY"},
    };
    for (const BackendCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureBackendChoice choice =
            chooseCaptureBackend(MapEnvironment({{"XDG_SESSION_TYPE", c.sessionType},
                                                 {"WAYLAND_DISPLAY", c.waylandDisplay},
                                                 {"DISPLAY", c.xDisplay}}));
        EXPECT_EQ(choice.backend, c.backend);
        EXPECT_EQ(choice.reason, c.reason);
    }
}

TEST(CaptureBackend, TheLogLineNamesTheBackEndAsStatusTextsDo) {
    EXPECT_EQ(captureBackendLogLine({CaptureBackend::wayland, "XDG_SESSION_TYPE=wayland"}),
              "Capture back end: Wayland capture (XDG_SESSION_TYPE=wayland)");
    EXPECT_EQ(captureBackendLogLine({CaptureBackend::x11, "XDG_SESSION_TYPE=x11"}),
              "Capture back end: X11 capture (XDG_SESSION_TYPE=x11)");
}

}  // namespace
}  // namespace orvalen::capture
