// IdleTime.xcb.adapter.cpp
#include "IdleTime.xcb.adapter.h"

#include "XScreen.h"

#include <Capture/ScreenCapture.port.h>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace orvalen::platform {

void XcbIdleTime::Disconnect::operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
}

XcbIdleTime::XcbIdleTime(const std::string& displayName) {
    OpenedXScreen opened;
    try {
        opened = openXScreen(displayName, "Idle time unavailable");
    } catch (const capture::CaptureError&) {
        return;  // no X server to ask: the idle time reads as 0
    }
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(opened.connection.get(), &xcb_screensaver_id);
    if (extension == nullptr || extension->present == 0) {
        return;
    }
    rootWindow_ = opened.screen->root;
    connection_.reset(opened.connection.release());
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
