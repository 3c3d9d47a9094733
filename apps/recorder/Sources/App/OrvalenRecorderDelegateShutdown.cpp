// OrvalenRecorderDelegateShutdown.cpp: the one shutdown path, for every way the recorder ends (the
// Quit item, SIGTERM and SIGINT, a relaunch). It stops what would keep writing, signals the model
// bridge to exit without waiting for it, and closes every database connection: the two frame
// stores at once, the actor stores on their own strands with at most kQuitBound of waiting.
// Nothing else is torn down: the process ends right afterwards.
#include <App/OrvalenRecorderDelegate.h>

#include <Foundation/Log.h>

namespace orvalen::app {

bool OrvalenRecorderDelegate::quit() {
    log("[orvalen-recorder] applicationWillTerminate — cleaning up");
    if (pipelineMonitor_) {
        pipelineMonitor_->stop();
    }
    consoleViewModel_->resetTelemetry();
    // Hands every waiting caller its cancellation on the pool; nothing waits for it.
    components_.cancelPendingInference();
    if (aggregatorTask_) {
        aggregatorTask_->cancel();
    }
    displays_.cancelRetry();
    onboarding_.cancel();
    accessWatch_.cancel();
    // SIGTERM to the bridge, both frame stores closed, then the actor stores within the bound.
    const bool closedInTime = components_.closeForQuit(kQuitBound);
    // What still runs (the asset task) reports to nobody: the surfaces are being taken down.
    mirror_.stopTelling();
    surfaces_.forgetTray();
    tray_.reset();
    return closedInTime;
}

}  // namespace orvalen::app
