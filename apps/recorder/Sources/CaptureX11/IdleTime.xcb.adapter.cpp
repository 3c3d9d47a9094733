// IdleTime.xcb.adapter.cpp
#include "IdleTime.xcb.adapter.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace orvalen::platform {

void XcbIdleTime::Disconnect::operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
}

XcbIdleTime::XcbIdleTime(const std::string& displayName) {
    const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    if (name == nullptr || name[0] == '\0') {
        return;
    }
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(name, &screenNumber));
    if (xcb_connection_has_error(connection.get()) != 0) {
        return;
    }
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection.get(), &xcb_screensaver_id);
    if (extension == nullptr || extension->present == 0) {
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return;
    }
    rootWindow_ = screens.data->root;
    connection_ = std::move(connection);
}

XcbIdleTime::~XcbIdleTime() = default;

double XcbIdleTime::secondsSinceLastInput() {
    if (!connection_) {
        return 0;
    }
    xcb_screensaver_query_info_reply_t* info = xcb_screensaver_query_info_reply(
        connection_.get(), xcb_screensaver_query_info(connection_.get(), rootWindow_), nullptr);
    if (info == nullptr) {
        return 0;
    }
    const double seconds = info->ms_since_user_input / 1000.0;
    std::free(info);
    return seconds;
}

}  // namespace orvalen::platform
