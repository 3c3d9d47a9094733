// ScreenCapturePermission.portal.adapter.h: screen capture access on Wayland, where the desktop
// portal asks the person in a dialog of its own. Access is granted while the screen cast runs; the
// preflight restores it from the kept token, which shows no dialog where the portal honours the
// token, and a restore still under way when the preflight gives up goes on and is announced like a
// request's answer. The request shows the portal's dialog in the background and calls the granted
// callback on the main actor when the person allows it; a cancelled dialog leaves access missing
// until the next request. Resetting ends the session; the kept token is offered to the next request,
// and the portal decides whether it still spares the dialog.
#pragma once

#include <Capture/ScreenCapturePermission.port.h>
#include <Foundation/MainActor.port.h>
#include <CaptureWayland/ScreenCastAccess.h>

#include <functional>

namespace orvalen::platform {

class PortalScreenCapturePermission final : public capture::ScreenCapturePermission {
public:
    PortalScreenCapturePermission(ScreenCastAccess& access, MainActor& mainActor)
        : access_(access), mainActor_(mainActor) {}

    bool preflight() override { return access_.restore(); }
    void reset() override;
    void request() override;
    void setOnGranted(std::function<void()> callback) override { onGranted_ = std::move(callback); }
    void chooseMonitors() override { access_.chooseMonitors(); }
    Answer answer() const override;

private:
    ScreenCastAccess& access_;
    MainActor& mainActor_;
    std::function<void()> onGranted_;  // main actor
};

}  // namespace orvalen::platform
