#include "XDisplay.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace orvalen::platform {

std::optional<std::string> xDisplayUnavailableReason() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
        return std::string("no X display (DISPLAY is not set); screen capture needs an X11 session");
    }
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error != 0) {
        return "cannot connect to the X display " + std::string(display) + " (xcb error " +
               std::to_string(error) + ")";
    }
    return std::nullopt;
}

}  // namespace orvalen::platform
