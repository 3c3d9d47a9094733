#include "ScreenCapturePermission.xcb.adapter.h"

#include "XcbReply.h"

#include <Foundation/Log.h>
#include <Foundation/SettingsTable.h>

#include <xcb/xcb.h>

#include <memory>
#include <string>

namespace orvalen::platform {

namespace {

bool rootWindowAnswersACapture(const std::string& display) {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display.c_str(), nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    if (screen == nullptr) {
        return false;
    }
    xcb_generic_error_t* error = nullptr;
    const auto image = ownedReply(xcb_get_image_reply(
        connection.get(),
        xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, 1, 1, ~0u), &error));
    const auto ownedError = ownedReply(error);
    return image != nullptr && ownedError == nullptr;
}

}  // namespace

bool XcbScreenCapturePermission::preflight() {
    if (settings::read(environment_, settings::kTestDenyScreenCapture) == "1") {
        return false;
    }
    const auto display = environment_.get("DISPLAY");
    return display && !display->empty() && rootWindowAnswersACapture(*display);
}

void XcbScreenCapturePermission::reset() {
    log("[orvalen-recorder] X11 keeps no screen capture decision to reset");
}

}  // namespace orvalen::platform
