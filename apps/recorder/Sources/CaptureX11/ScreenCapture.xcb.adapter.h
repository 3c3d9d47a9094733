// ScreenCapture.xcb.adapter.h: ScreenCapture over X11. Displays are RandR monitors; a frame is one
// MIT-SHM GetImage of the monitor's rectangle of the root window, halved. Owns its XCB connection
// and one shared-memory segment, regrown when a larger monitor is grabbed. Used on one thread at a
// time (the main actor).
#pragma once

#include <Capture/ScreenCapture.port.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

struct xcb_connection_t;

namespace orvalen::platform {

class XcbScreenCapture final : public capture::ScreenCapture {
public:
    // displayName: an X display such as ":0"; empty means $DISPLAY. Throws CaptureError saying why
    // capture is unavailable: no X display, or a server without MIT-SHM, RandR 1.5 or 32-bit pixels.
    explicit XcbScreenCapture(const std::string& displayName = "");
    ~XcbScreenCapture() override;
    XcbScreenCapture(const XcbScreenCapture&) = delete;
    XcbScreenCapture& operator=(const XcbScreenCapture&) = delete;

    std::vector<capture::DisplayInfo> listDisplays() override;
    std::optional<capture::BgraImage> grab(capture::DisplayId display) override;

    // A monitor's id: FNV-1a of its name, which the server keeps for the same connector across
    // restarts.
    static capture::DisplayId displayIdForName(const std::string& monitorName);

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const;
    };
    struct ShmSegment;  // detaches from the server and from us in its destructor

    void throwIfConnectionLost() const;
    ShmSegment& segmentFor(std::size_t bytes);

    std::unique_ptr<xcb_connection_t, Disconnect> connection_;  // first member: destroyed last
    std::uint32_t rootWindow_ = 0;
    int screenWidthPx_ = 0;  // the root window's size at the last listing
    int screenHeightPx_ = 0;
    std::unique_ptr<ShmSegment> segment_;
    std::unordered_map<capture::DisplayId, capture::DisplayInfo> displays_;  // from the last listing
};

}  // namespace orvalen::platform
