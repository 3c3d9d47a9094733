// ScreenCapturePermission.xcb.adapter.h: screen capture access on X11. The X server gives every
// client its pixels, so access is granted exactly when the display named by DISPLAY answers a
// GetImage of one pixel of its root window (a server with an access-control extension may refuse).
// There is nothing to reset or request: both are no-ops, and the reset says so in the log.
//
// The setting ORVALEN_TEST_DENY_SCREEN_CAPTURE=1 makes preflight() refuse, so that tests of the
// real program reach its path without access.
#pragma once

#include <Capture/ScreenCapturePermission.port.h>

#include <OrvalenFoundation/Environment.h>

namespace orvalen::platform {

class XcbScreenCapturePermission final : public capture::ScreenCapturePermission {
public:
    explicit XcbScreenCapturePermission(const Environment& environment = processEnvironment())
        : environment_(environment) {}

    bool preflight() override;
    void reset() override;
    void request() override {}

private:
    const Environment& environment_;
};

}  // namespace orvalen::platform
