// OrvalenRecorderDelegateLaunch.cpp: the launch: settings file, termination signals, build line,
// the tray, the Trust Console's window controller and the pipeline monitor (started by the
// start-up sequence once the instance lock is held), every user action
// connected to the delegate, the initial status, and the start-up sequence started on the main
// actor. Everything slow happens in that sequence, after this returns.
#include <App/OrvalenRecorderDelegate.h>
#include <App/RecorderApplication.port.h>

#include <Foundation/EnvFileLoader.h>
#include <Foundation/Log.h>

#include <csignal>
#include <string>

namespace orvalen::app {

void OrvalenRecorderDelegate::start() {
    loadEnvFile(launch_.envFilePath);
    watchTerminationSignals();
    logBuild();

    const SurfaceServices services{components_.executor(), components_.clock(), platform_.mainActor,
                                   platform_.application};
    tray_ = surfaceMakers_.tray(services);
    consoleWindowController_ = surfaceMakers_.windowController(*consoleViewModel_);
    consoleViewModel_->setTrayAvailable(tray_->showsTrayIcon());
    consoleViewModel_->resetTelemetry();
    // Started by the start-up once the instance lock is held: a second recorder must not overwrite
    // the running one's status file.
    pipelineMonitor_ = surfaceMakers_.pipelineMonitor(services);
    surfaces_.showOn(tray_.get(), consoleWindowController_.get(), pipelineMonitor_.get());

    connectTrayCallbacks(*tray_);
    connectViewModelCallbacks();

    // A restart of the recorder's own kept the user's pause: the captures it makes start held.
    if (launch_.startsPaused) {
        pauses_.startPausedByUser();
    }
    // Every surface says the recorder's state from now on: starting.
    mirror_.showOn(tray_.get(), pipelineMonitor_.get());
    setSetupProgress("Starting up...");

    startUp_.start();
}

void OrvalenRecorderDelegate::watchTerminationSignals() {
    platform_.application.watchTerminationSignals(weakly([this](int signalNumber) {
        if (signalNumber == kReopenSignal) {
            log("[orvalen-recorder] Another launch handed over \u2014 opening the window");
            reopen(false);
            return;
        }
        // SIGHUP: the terminal the recorder was started in has been closed.
        const char* name = signalNumber == SIGINT ? "SIGINT" : signalNumber == SIGHUP ? "SIGHUP" : "SIGTERM";
        log(std::string("[orvalen-recorder] ") + name + " \u2014 shutting down");
        platform_.application.terminate();
    }));
}

void OrvalenRecorderDelegate::connectTrayCallbacks(status::TrayController& tray) {
    tray.onRepairPython = weakly([this] {
        asio::co_spawn(mainExecutor(), repairs_.repairPythonEnvironment(), LogUncaught{"[orvalen-recorder]"});
    });
    tray.onOpenWindow = weakly([this] { openConsoleWindow(); });
    tray.onRelaunch = weakly([this] { relaunchApplication(); });
    tray.onAskForAccess = weakly([this] { permissionRecheck_.askAgain(); });
    tray.onChooseMonitors = weakly([this] { chooseMonitors(); });
    tray.onStatsUpdated = weakly([this](const status::StatsSnapshot& snapshot) {
        // The frames waiting for analysis, which a pause for backpressure names.
        mirror_.update([&snapshot](status::RecorderFacts& facts) {
            facts.framesWaiting =
                snapshot.pendingFrames >= 0 ? std::optional(snapshot.pendingFrames) : std::nullopt;
        });
        consoleViewModel_->updateTelemetry(snapshot);
        if (pipelineMonitor_) {
            consoleViewModel_->updatePipelineActivity(pipelineMonitor_->latestSnapshot());
        }
    });
    tray.onAskFirstQuestion = weakly([this] {
        startMainTask([this] {
            openConsoleFirstRun();
            asio::co_spawn(mainExecutor(), onboarding_.answerFirstQuestion(),
                           LogUncaught{"[orvalen-recorder]"});
        });
    });
    tray.onSkipOnboarding = weakly([this] { consoleViewModel_->dismissOnboarding(); });
    tray.onOpenLearningCenter = weakly([this] { openTrustConsoleAt(ViewModel::Navigation::learn); });
    tray.onResetOnboarding =
        weakly([this] { startMainTask([this] { consoleViewModel_->resetOnboardingForDebugging(); }); });
    // A tray host that appeared after the start: the window's words say the tray is the way back.
    tray.onTrayIconShown = weakly([this] { consoleViewModel_->setTrayAvailable(true); });
}

void OrvalenRecorderDelegate::connectViewModelCallbacks() {
    ViewModel& viewModel = *consoleViewModel_;
    viewModel.onRepairPython = weakly([this] {
        asio::co_spawn(mainExecutor(), repairs_.repairPythonEnvironment(), LogUncaught{"[orvalen-recorder]"});
    });
    viewModel.onRepairCLI = weakly([this] { startMainTask([this] { repairs_.repairCLIInstallation(); }); });
    viewModel.onRelaunch = weakly([this] { relaunchApplication(); });
    viewModel.onAskFirstQuestion = weakly([this] {
        asio::co_spawn(mainExecutor(), onboarding_.answerFirstQuestion(), LogUncaught{"[orvalen-recorder]"});
    });
    viewModel.onDismissOnboarding = weakly([this] { onboarding_.onDismissed(); });
    viewModel.onOpenTrustConsole = weakly([this] { openTrustConsoleAt(ViewModel::Navigation::health); });
    viewModel.onOpenLearningCenter = weakly([this] { openTrustConsoleAt(ViewModel::Navigation::learn); });
    // X11 has no settings page for screen capture to open, so there is no address to form, and its
    // request does nothing; on Wayland the button asks again through the desktop portal's dialog.
    viewModel.onOpenSystemSettings = weakly([this] { permissionRecheck_.askAgain(); });
    viewModel.onCheckPermissionAndContinue =
        weakly([this] { startMainTask([this] { permissionRecheck_.recheck(); }); });
    viewModel.onChooseMonitors = weakly([this] { chooseMonitors(); });
    viewModel.onResetOnboarding = weakly([this] { startMainTask([this] { onboarding_.onReset(); }); });
    // Without a tray host the console carries the pause and the quit.
    viewModel.onPauseResume = weakly([this](bool pause) { onUserPause(pause); });
    viewModel.onQuit = weakly([this] { platform_.application.terminate(); });
}

void OrvalenRecorderDelegate::chooseMonitors() {
    // The new monitors come as a display change; a cancelled dialog leaves capture as it was.
    log("[orvalen-recorder] Choosing the monitors to record");
    platform_.screenCapturePermission.chooseMonitors();
}

void OrvalenRecorderDelegate::openTrustConsoleAt(ViewModel::Navigation navigation) {
    consoleViewModel_->goToTrustConsoleAfterFirstAnswer();
    consoleViewModel_->setNavigation(navigation);
    openConsoleWindow();
}

}  // namespace orvalen::app
