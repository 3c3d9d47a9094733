// ScreenCapturePermission.port.h: whether the recorder may capture the screen, as the start-up
// asks it before it starts any capture. On X11 every client may capture, so the question is
// whether the display answers a capture of its root window; the Linux adapter asks exactly that,
// and a test setting can make it refuse. Tests of the start-up pass a fake.
//
// Main thread. None of these prompts the user or throws.
#pragma once

namespace orvalen::capture {

class ScreenCapturePermission {
public:
    virtual ~ScreenCapturePermission() = default;
    // Whether capture is allowed now, without asking the user.
    virtual bool preflight() = 0;
    // Forgets an earlier decision, so that the next request asks afresh. Blocks until done.
    virtual void reset() = 0;
    // Asks for access; the answer is read by a later preflight().
    virtual void request() = 0;
};

}  // namespace orvalen::capture
