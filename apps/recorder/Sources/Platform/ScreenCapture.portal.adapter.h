// ScreenCapture.portal.adapter.h: ScreenCapture on Wayland, through the desktop portal's screen
// cast (ScreenCastAccess). A display is a monitor of the screen cast; a grab is the frame its
// PipeWire stream delivered since the last grab, already at half size, or nullopt when the screen
// has not changed since. Lost streams make grabs throw; the listing that follows starts restoring
// them and throws capture::CaptureInterrupted until they run again, which the screen cast then
// announces as a display change. The desktop's monitors are the ones Qt's Wayland platform sees, which
// the screen cast may leave out. Used on the main thread; the access it shares outlives it.
#pragma once

#include <Capture/ScreenCapture.port.h>
#include <Platform/ScreenCastAccess.h>

namespace orvalen::platform {

class PortalScreenCapture final : public capture::ScreenCapture {
public:
    explicit PortalScreenCapture(ScreenCastAccess& access) : access_(access) {}

    std::vector<capture::DisplayInfo> listDisplays() override { return access_.displays(); }
    // The monitors Qt knows from the compositor, where Qt runs on Wayland.
    std::optional<std::vector<capture::DisplayInfo>> desktopMonitors() override;
    std::optional<capture::BgraImage> grab(capture::DisplayId display) override {
        return access_.takeFrame(display);
    }

private:
    ScreenCastAccess& access_;
};

}  // namespace orvalen::platform
