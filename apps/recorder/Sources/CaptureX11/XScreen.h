// XScreen.h: how each XCB adapter here opens a connection of its own: to the X display it is given
// (or $DISPLAY), on the screen that display names. Any thread; the connection is then the caller's.
#pragma once

#include <memory>
#include <string>

#include <xcb/xcb.h>

namespace orvalen::platform {

struct OpenedXScreen {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection{nullptr, &xcb_disconnect};
    const xcb_screen_t* screen = nullptr;
    int screenNumber = 0;
};

// displayName: an X display such as ":0"; empty means $DISPLAY. Throws capture::CaptureError whose
// message starts with `unavailable` ("X11 capture unavailable") and says why: no X display (DISPLAY
// is not set), the display refused the connection, or it has no such screen.
OpenedXScreen openXScreen(const std::string& displayName, const std::string& unavailable);

}  // namespace orvalen::platform
