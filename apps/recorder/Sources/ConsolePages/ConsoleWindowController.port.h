// ConsoleWindowController.port.h: what the application delegate needs of the Trust Console's
// window: to bring it forward. The console's window controller implements it over the shared view
// model (it asks the model to refresh its recommended set-up, makes the window on first use and
// shows it centred and active); the delegate's tests count the calls instead of opening a window.
//
// A page the person has open stays until they leave it: the window shows the onboarding's first-run
// view in place of the console only when it is opened anew, or when the person asks for the first
// run (the tray's first question, the onboarding reset).
//
// Main thread only.
#pragma once

namespace orvalen::console {

class ConsoleWindowControllerPort {
public:
    virtual ~ConsoleWindowControllerPort() = default;
    // Brings the window forward. A window that was not shown comes up with what the onboarding
    // calls for; one already shown keeps its page.
    virtual void open() = 0;
    // Brings the window forward on the first-run view when the onboarding calls for it, also over a
    // page the person had open: they asked for it.
    virtual void openFirstRun() = 0;
};

}  // namespace orvalen::console
