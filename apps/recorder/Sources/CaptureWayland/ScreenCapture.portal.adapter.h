// ScreenCapture.portal.adapter.h: ScreenCapture on Wayland, through the desktop portal's screen
// cast (ScreenCastAccess). A display is a monitor of the screen cast; a grab is the frame its
// PipeWire stream delivered since the last grab, already at half size, or nullopt when the screen
// has not changed since. Lost streams make grabs throw; the listing that follows starts restoring
// them and throws capture::CaptureInterrupted until they run again, which the screen cast then
// announces as a display change; meanwhile remedy() says what the person must do where they do not
// come back by themselves (ScreenCastAccess), and its changes are announced on the main actor. The desktop's
// monitors are the ones Qt's Wayland platform sees, which the screen cast may leave out. Used on the main
// thread; the access it shares outlives it.
#pragma once

#include <Capture/ScreenCapture.port.h>
#include <Foundation/MainActor.port.h>
#include <CaptureWayland/ScreenCastAccess.h>

namespace orvalen::platform {

class PortalScreenCapture final : public capture::ScreenCapture {
public:
    // `mainActor` runs the remedy's callback; both outlive the adapter.
    PortalScreenCapture(ScreenCastAccess& access, MainActor& mainActor)
        : access_(access), mainActor_(mainActor) {}
    ~PortalScreenCapture() override;

    std::vector<capture::DisplayInfo> listDisplays() override { return access_.displays(); }
    // The monitors Qt knows from the compositor, where Qt runs on Wayland.
    std::optional<std::vector<capture::DisplayInfo>> desktopMonitors() override;
    std::optional<capture::BgraImage> grab(capture::DisplayId display) override {
        return access_.takeFrame(display);
    }
    std::optional<capture::ScreenRemedy> remedy() const override { return access_.remedy(); }
    void setOnRemedyChanged(std::function<void()> callback) override;

private:
    ScreenCastAccess& access_;
    MainActor& mainActor_;
};

}  // namespace orvalen::platform
