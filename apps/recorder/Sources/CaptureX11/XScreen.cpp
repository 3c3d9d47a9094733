#include "XScreen.h"

#include <Capture/ScreenCapture.port.h>

#include <cstdlib>

namespace orvalen::platform {

OpenedXScreen openXScreen(const std::string& displayName, const std::string& unavailable) {
    const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    if (name == nullptr || name[0] == '\0') {
        throw capture::CaptureError(unavailable + ": no X display (DISPLAY is not set)");
    }
    OpenedXScreen opened;
    opened.connection.reset(xcb_connect(name, &opened.screenNumber));
    if (xcb_connection_has_error(opened.connection.get()) != 0) {
        throw capture::CaptureError(unavailable + ": cannot connect to the X display " + std::string(name));
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(opened.connection.get()));
    for (int i = 0; i < opened.screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        throw capture::CaptureError(unavailable + ": the X display has no screen " +
                                    std::to_string(opened.screenNumber));
    }
    opened.screen = screens.data;
    return opened;
}

}  // namespace orvalen::platform
