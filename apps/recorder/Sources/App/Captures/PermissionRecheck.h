// PermissionRecheck.h: the onboarding's "check and continue", the way back when access to the screen
// was missing: a check that never prompts, and when access has come, the recorder's state says
// capture is starting, the console and the menu warm up, and capture starts again over a frame
// store opened anew (CaptureRestart). A grant in the desktop's own dialog leads here too, and so
// does the tray's and the console's Ask Again, which first asks the desktop once more.
//
// Main actor only.
#pragma once

#include <App/Captures/AccessAnswerWatch.h>
#include <App/Captures/CaptureRestart.port.h>
#include <App/Surfaces/LifecycleSurfaces.h>
#include <App/LifetimeToken.h>
#include <Capture/ScreenCapturePermission.port.h>
#include <Foundation/MainActorExecutor.h>

namespace orvalen::app {

class PermissionRecheck {
public:
    // Each outlives the recheck.
    PermissionRecheck(capture::ScreenCapturePermission& permission, LifecycleSurfaces& surfaces,
                      AccessAnswerWatch& accessWatch, MainActor& mainActor, MainActorExecutor mainExecutor,
                      CaptureRestart& captureRestart)
        : permission_(permission),
          surfaces_(surfaces),
          accessWatch_(accessWatch),
          mainActor_(mainActor),
          mainExecutor_(mainExecutor),
          captureRestart_(captureRestart) {}

    // Checks access now; with it, starts capture again (not awaited).
    void recheck();
    // "Ask Again": on Wayland the portal's dialog comes back (its grant leads to recheck()); X11 has
    // no dialog, so the request does nothing there and a check follows on the main actor.
    void askAgain();

private:
    capture::ScreenCapturePermission& permission_;
    LifecycleSurfaces& surfaces_;
    AccessAnswerWatch& accessWatch_;
    MainActor& mainActor_;
    MainActorExecutor mainExecutor_;
    CaptureRestart& captureRestart_;
    LifetimeToken lifetime_;  // last: goes first
};

}  // namespace orvalen::app
