// ScreenCapturePermission.port.h: whether the recorder may capture the screen, as the start-up
// asks it before it starts any capture. On X11 every client may capture, so the question is
// whether the display answers a capture of its root window; the X11 adapter
// (XcbScreenCapturePermission) asks exactly that, and a test setting can make it refuse. On Wayland
// the desktop portal asks the person in a dialog of its own (PortalScreenCapturePermission). Both
// live in Platform/; tests of the start-up pass a fake.
//
// Main thread. None of these prompts the user or throws.
#pragma once

#include <functional>

namespace orvalen::capture {

class ScreenCapturePermission {
public:
    // Where the person answers in a dialog: whether it is up now, or they cancelled it. Elsewhere
    // there is no answer to wait for.
    enum class Answer { none, asking, cancelled };

    virtual ~ScreenCapturePermission() = default;
    // Whether capture is allowed now, without asking the user.
    virtual bool preflight() = 0;
    // Forgets an earlier decision, so that the next request asks afresh. Blocks until done.
    virtual void reset() = 0;
    // Asks for access; the answer is read by a later preflight().
    virtual void request() = 0;
    // Where the person answers in a dialog of the desktop's own (the Wayland portal), called on the
    // main thread once they granted access after a request(); elsewhere never called.
    virtual void setOnGranted(std::function<void()> callback) { (void)callback; }
    // Where the desktop shares only the monitors the person chose (the Wayland portal), shows its
    // dialog again to choose them anew; what was recorded goes on until the answer. Elsewhere every
    // monitor is recorded, and this does nothing.
    virtual void chooseMonitors() {}
    // The person's answer to the latest dialog, as far as it is known now. Never blocks.
    virtual Answer answer() const { return Answer::none; }
};

}  // namespace orvalen::capture
