// IdleTime.xcb.adapter.h: the user's idle time from the X screensaver extension (MIT-SCREEN-SAVER),
// which counts milliseconds since the last keyboard or pointer input. Owns its own XCB connection;
// used from one thread at a time (the energy policy's strand). Without an X server or the extension
// the idle time reads as 0: the user counts as present, the cautious answer.
#pragma once

#include <Capture/EnergySources.port.h>

#include <cstdint>
#include <memory>
#include <string>

struct xcb_connection_t;

namespace orvalen::platform {

class XcbIdleTime final : public capture::IdleTime {
public:
    // displayName: an X display such as ":0"; empty means $DISPLAY.
    explicit XcbIdleTime(const std::string& displayName = "");
    ~XcbIdleTime() override;
    XcbIdleTime(const XcbIdleTime&) = delete;
    XcbIdleTime& operator=(const XcbIdleTime&) = delete;

    double secondsSinceLastInput() override;

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const;
    };
    std::unique_ptr<xcb_connection_t, Disconnect> connection_;  // null without a usable server
    std::uint32_t rootWindow_ = 0;
};

}  // namespace orvalen::platform
