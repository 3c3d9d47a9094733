// XcbScreenCapturePermissionTests.cpp: screen capture access on X11 is whether the display answers
// a capture of its root window, asked of a real Xvfb server; no display, an unreachable one and the
// test setting each refuse.
#include <CaptureX11/ScreenCapturePermission.xcb.adapter.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvalen::platform {
namespace {

using testing::MapEnvironment;

TEST(XcbScreenCapturePermissionSlow, GrantedExactlyWhenTheDisplayAnswersACapture) {
    testing::XvfbServer server;
    const struct {
        const char* name;
        std::optional<std::string> display;
        std::optional<std::string> denySetting;
        bool granted;
    } cases[] = {
        {"a running X server", server.display(), std::nullopt, true},
        {"the deny setting", server.display(), "1", false},
        {"another value of the setting does not deny", server.display(), "0", true},
        {"no DISPLAY", std::nullopt, std::nullopt, false},
        {"an empty DISPLAY", "", std::nullopt, false},
        {"no server there", ":987", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MapEnvironment environment(
            {{"DISPLAY", c.display}, {"ORVALEN_TEST_DENY_SCREEN_CAPTURE", c.denySetting}});
        XcbScreenCapturePermission permission(environment);
        EXPECT_EQ(permission.preflight(), c.granted);
    }
}

TEST(XcbScreenCapturePermission, ResetAndRequestChangeNothingAndResetSaysSo) {
    const MapEnvironment environment({{"ORVALEN_TEST_DENY_SCREEN_CAPTURE", "1"}});
    XcbScreenCapturePermission permission(environment);
    testing::ScopedLogCapture log;
    permission.reset();
    permission.request();
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"[orvalen-recorder] X11 keeps no screen capture decision to reset"});
    EXPECT_FALSE(permission.preflight());
}

}  // namespace
}  // namespace orvalen::platform
