// PermissionRecheck.cpp: see PermissionRecheck.h.
#include "PermissionRecheck.h"

#include <Foundation/Log.h>

namespace orvalen::app {

using Access = status::RecorderFacts::Access;

void PermissionRecheck::recheck() {
    // The preflight never prompts.
    if (!permission_.preflight()) {
        log("[orvalen-recorder] Permission recheck: screen capture access still not granted");
        accessWatch_.noteAnswer();
        surfaces_.viewModel().setOnboardingSetupRequired(console::SetupRequiredReason::accessStillMissing);
        return;
    }
    surfaces_.mirror().update([](status::RecorderFacts& facts) {
        // Access has just come: capture is starting until the pipeline start has listed the
        // displays, not missing a display it has not looked for yet.
        if (facts.access != Access::granted) {
            facts.startUpReachedCapture = false;
        }
        facts.access = Access::granted;
    });
    log("[orvalen-recorder] Permission recheck: screen capture access granted \u2014 starting pipeline");
    // Whatever the onboarding's outcome: the console ignores the warm-up once onboarding is done.
    surfaces_.viewModel().setOnboardingWarmingUp("Starting capture and analysis\u2026");
    surfaces_.setOnboardingMenuState(LifecycleSurfaces::OnboardingMenuState::warmingUp());
    // Access may come while a runtime file downloads: that step (and its figures) is what analysis
    // waits for, and it goes on being said; capture starting is told by the capture's own state.
    const status::RecorderFacts& facts = surfaces_.facts();
    if (facts.runtime != status::RecorderFacts::Runtime::preparing || !facts.runtimeProgress) {
        surfaces_.setSetupProgress("Starting capture...");
    }
    asio::co_spawn(mainExecutor_, captureRestart_.restartOverNewCaptureStore(),
                   LogUncaught{"[orvalen-recorder]"});
}

void PermissionRecheck::askAgain() {
    permission_.request();
    if (permission_.preflight()) {
        lifetime_.later(mainActor_, [this] { recheck(); });
        return;
    }
    accessWatch_.watch();
}

}  // namespace orvalen::app
