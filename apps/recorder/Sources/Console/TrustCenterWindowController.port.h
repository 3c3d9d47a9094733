// TrustCenterWindowController.port.h: what the application delegate needs of the Trust Console's
// window: to bring it forward. The console's window controller implements it over the shared view
// model (it asks the model to refresh its recommended set-up, makes the window on first use and
// shows it centred and active); the delegate's tests count the calls instead of opening a window.
//
// Main thread only.
#pragma once

namespace orvalen::console {

class TrustCenterWindowControllerPort {
public:
    virtual ~TrustCenterWindowControllerPort() = default;
    virtual void open() = 0;
};

}  // namespace orvalen::console
