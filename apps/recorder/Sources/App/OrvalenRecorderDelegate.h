// OrvalenRecorderDelegate.h: the recorder's one application delegate. It owns every long-lived part
// of the running recorder (through RecorderComponents, the one composition root) and what the user
// sees of it (tray, Trust Console, pipeline monitor). It makes the parts of its life cycle (below) and
// wires them together; what it runs itself is the launch, the pipeline's start and teardown, and the
// shutdown. main() makes one, calls start() once the Qt application exists, runs the event
// loop, and calls quit() when the loop has ended.
//
// Main thread only: every field is read and written there. Work that must not block it runs as
// coroutines on the main actor (MainActorExecutor), whose awaits hop to the actors' strands and
// back. Every callback the delegate hands out holds it weakly (a lifetime token) and does nothing
// once it is gone.
//
// The life cycle's parts each own their state, live in a folder of App/ with the files only they
// use, and are tested on their own: the start-up sequence (StartUp/RecorderStartUp); the captures,
// their rebuilds and the display retry (Captures/DisplayCaptures), the watch on the desktop's
// screen-capture dialog (Captures/AccessAnswerWatch) and the permission recheck
// (Captures/PermissionRecheck); the pauses (Pauses/CapturePauses); the asset task
// (AnalysisStart/RuntimeAssetTask) and the models it chooses (AnalysisStart/RuntimeModels), the
// analysis start and its interruptions (AnalysisStart/AnalysisStart) and the repairs
// (AnalysisStart/RecorderRepairs); the onboarding's probe loop and first question
// (Onboarding/OnboardingLoop); and what the person sees, with the status mirror that every part
// reports its facts to (Surfaces/RecorderStatusMirror, Surfaces/LifecycleSurfaces). The delegate
// includes the parts it composes (its members, its bases and what it is made with) and nothing of
// their insides, makes them and wires them together, handing each on to the others through small
// ports (StartUpHandOffs, CaptureRestart, PauseTargets). What it still does itself is spread over
// files by concern: this file's .cpp (construction, the hand-offs, small operations), ...Launch.cpp
// (launch and wiring), ...Pipeline.cpp (pipeline start and teardown) and ...Shutdown.cpp.
#pragma once

#include <App/AnalysisStart/AnalysisStart.h>
#include <App/AnalysisStart/RecorderRepairs.h>
#include <App/AnalysisStart/RuntimeAssetTask.h>
#include <App/AnalysisStart/RuntimeModels.h>
#include <App/AnalysisStart/RuntimeSetup.port.h>
#include <App/Captures/AccessAnswerWatch.h>
#include <App/Captures/CaptureRestart.port.h>
#include <App/Captures/DisplayCaptures.h>
#include <App/Captures/PermissionRecheck.h>
#include <App/MainActorTask.h>
#include <App/Onboarding/OnboardingLoop.h>
#include <App/Onboarding/OnboardingProbing.h>
#include <App/Pauses/CapturePauses.h>
#include <App/Pauses/PauseTargets.port.h>
#include <App/RecorderComponents.h>
#include <App/StartUp/RecorderStartUp.h>
#include <App/StartUp/StartUpHandOffs.port.h>
#include <App/Surfaces/LifecycleSurfaces.h>
#include <App/Surfaces/RecorderStatusMirror.h>
#include <App/Surfaces/RecorderSurfaces.h>
#include <Capture/PauseReason.h>
#include <Capture/ScreenCapturePermission.port.h>
#include <Capture/ScreenLockSignals.port.h>
#include <Capture/SleepSignals.port.h>
#include <Foundation/MainActor.port.h>
#include <Foundation/ProcessSpawner.port.h>
#include <Setup/CLIInstaller.h>

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalen::app {

class RecorderApplication;
class SelfRestart;

// What the process was started as.
struct RecorderLaunch {
    std::filesystem::path dataFolder;    // ~/.orvalen
    std::filesystem::path executable;    // this program: the relaunch runs it, the query tool lies beside it
    std::vector<std::string> arguments;  // after the program's name, for the relaunch
    std::string envFilePath = "~/.orvalen/.env";
    // How the recorder restarts itself, with the environment it was started with; none: from the
    // environment it has (tests).
    SelfRestart* selfRestart = nullptr;
    // A restart of the recorder's own kept the user's pause: recording starts paused.
    bool startsPaused = false;
};

// The platform's parts the delegate works with; each outlives the delegate.
struct RecorderPlatform {
    MainActor& mainActor;
    RecorderApplication& application;
    capture::ScreenCapturePermission& screenCapturePermission;
    ProcessSpawner& processSpawner;
    capture::ScreenLockSignals& screenLockSignals;
    capture::SleepSignals& sleepSignals;
    // Opens the screen; called by a pipeline start when none is open, off the main thread.
    RecorderComponents::ScreenOpener openScreen;
    // Makes the display-change source, once, at the first pipeline start. Throws
    // capture::CaptureError when display changes cannot be watched.
    std::function<std::unique_ptr<capture::ScreenParametersSignals>(const SurfaceServices&)>
        watchScreenParameters;
    // Makes the runtime set-up the asset task works with, once, at the delegate's construction.
    std::function<std::unique_ptr<RuntimeSetup>(const SurfaceServices&)> runtimeSetup;
    // Puts the recorder in the desktop's launcher, as the start-up puts the query tool on the PATH;
    // none: nothing to install (tests).
    std::function<void()> installLauncherEntry;
    // Whether standard input is a terminal: the recorder was started by hand (developer mode).
    bool standardInputIsTerminal = false;
    // The clock every part waits on; none: the system's. Tests move it by hand.
    std::unique_ptr<TaskClock> clock;
};

class OrvalenRecorderDelegate final : private StartUpHandOffs, private CaptureRestart, private PauseTargets {
public:
    using TrayStatus = status::TrayController::Status;
    using OnboardingMenuState = status::TrayController::OnboardingMenuState;
    using ViewModel = console::ConsoleViewModelPort;

    // Whether the runtime assets and the Python environment are ready.
    using BootstrapOutcome = AnalysisStart::BootstrapOutcome;

    static constexpr std::chrono::seconds kQuitBound{2};

    // Makes the view model and nothing else.
    OrvalenRecorderDelegate(RecorderPlatform platform, RecorderSurfaces surfaces, RecorderLaunch launch,
                            OnboardingProbing onboardingProbing = {});
    ~OrvalenRecorderDelegate();
    OrvalenRecorderDelegate(const OrvalenRecorderDelegate&) = delete;
    OrvalenRecorderDelegate& operator=(const OrvalenRecorderDelegate&) = delete;

    // --- The application's calls ---------------------------------------------------------------
    // Loads the settings file, watches SIGTERM and SIGINT, logs the build, makes and wires the
    // tray, the window controller and the pipeline monitor, and starts the start-up sequence on the
    // main actor without waiting for it.
    void start();
    // Opens the Trust Console whatever the flag says; always true.
    bool reopen(bool hasVisibleWindows);
    // The one shutdown path; blocks for at most kQuitBound. Returns whether every store was closed
    // in time (when not, the process should end without waiting for anything further).
    bool quit();

    // "[orvalen-recorder] Build: version=<v> bundle=<v> commit=<c>"; also logged by main() when it
    // leaves early for want of a display.
    static void logBuild();

    // --- Operations the lifecycle's parts share ------------------------------------------------
    // The set-up's step under way, to the recorder's state (and so to every surface).
    void setSetupProgress(std::string_view text);
    // Brings the Trust Console forward; a page the person has open stays.
    void openConsoleWindow();
    // Brings it forward on the first-run view, when the onboarding calls for it: the person asked.
    void openConsoleFirstRun();
    // Installed memory in whole GiB, as the asset policy counts it.
    static std::int64_t getHostRamGB();
    // Starts a shell that waits for this process to end and starts the recorder again, then asks
    // the application to terminate; when the shell cannot start, logs why and keeps running.
    void relaunchApplication();

    // Tears down whatever an earlier start built and builds the pipeline again: the captures, the
    // analyzer's stores and, once the runtime is ready, the analysis side; the one way to restart
    // it (the start-up and the permission recheck call it). One rebuild of the captures runs at a
    // time: a start that arrives while another start or a display change runs returns at once and
    // runs after it. Never throws.
    asio::awaitable<void> startPipeline() override;

    // --- Read by the lifecycle's parts and by tests ---------------------------------------------
    RecorderComponents& components() { return components_; }
    ViewModel& consoleViewModel() { return *consoleViewModel_; }
    status::TrayController* tray() { return tray_.get(); }
    status::PipelineMonitor* pipelineMonitor() { return pipelineMonitor_.get(); }
    bool isInstallingPython() const { return assetTask_.isRunning(); }
    // Analysis cannot run now: the runtime is not ready, no model fits, or the bridge died.
    bool isAnalysisDegraded() const { return analysisStart_.isDegraded(); }
    bool isOnboardingProbeRunning() const { return onboarding_.isProbeRunning(); }
    BootstrapOutcome bootstrapOutcome() const { return analysisStart_.bootstrapOutcome(); }
    // Why capture is paused, for every capture the delegate makes (user, screen lock, sleep,
    // backpressure).
    const capture::PauseReasons& pauseReasons() const { return pauses_.reasons(); }
    // What the recorder records and why not: the one state every surface shows.
    const status::RecorderState& recorderState() const { return mirror_.state(); }
    // Whether the next display retry is scheduled.
    bool isDisplayRetryScheduled() const { return displays_.isRetryScheduled(); }
    // Whether the start-up sequence has run to its end or to a step that stops it.
    bool hasFinishedStartUp() const { return startUp_.hasFinished(); }

private:
    // A callback that calls `body` only while the delegate lives.
    template <typename Body>
    auto weakly(Body body) {
        return [alive = std::weak_ptr<void>(lifetime_), body = std::move(body)](auto&&... arguments) {
            if (alive.lock()) {
                body(std::forward<decltype(arguments)>(arguments)...);
            }
        };
    }
    // Runs `body` later on the main actor, while the delegate lives (a "task" of the wiring).
    void startMainTask(std::function<void()> body);
    MainActorExecutor mainExecutor() { return components_.mainExecutor(); }

    // Launch (OrvalenRecorderDelegateLaunch.cpp).
    void watchTerminationSignals();
    void connectTrayCallbacks(status::TrayController& tray);
    void connectViewModelCallbacks();
    // The tray's and the console's "Choose Monitors": the desktop's dialog, to choose anew.
    void chooseMonitors();
    void openTrustConsoleAt(ViewModel::Navigation navigation);

    // What the start-up hands on (StartUpHandOffs), and the capture's frame store it opens.
    void startAssetTask() override { assetTask_.start(); }
    bool openCaptureStore() override;
    void recheckAccess() override { permissionRecheck_.recheck(); }
    // The permission recheck's hand-off (CaptureRestart): the pipeline started again over a frame
    // store opened anew, then analysis when it is ready.
    asio::awaitable<void> restartOverNewCaptureStore() override;
    // An error that stops recording until the person acts; every surface says it.
    void stopRecording(const std::string& error) { surfaces_.stopRecording(error); }

    // The analysis start's, as the pipeline start asks for them.
    asio::awaitable<void> buildAnalysisSide(std::string model, bool extractsEntities) {
        return analysisStart_.build(std::move(model), extractsEntities);
    }
    bool wantsEntityExtractor() const { return analysisStart_.wantsEntityExtractor(); }
    std::optional<std::string> chosenModel() const { return analysisStart_.chosenModel(); }
    // The statistics timer's probe; false once the delegate is gone.
    asio::awaitable<bool> isInferenceReady(std::weak_ptr<void> alive);

    // Pipeline start and teardown (OrvalenRecorderDelegatePipeline.cpp).
    asio::awaitable<void> startPipelineNow();
    asio::awaitable<void> tearDownPipeline();
    bool openAnalyzerStores();
    void installPipelineHandlers();
    void logCaptureSettings() const;
    void installSleepHooks();
    void removeSleepHooks();

    // What the pauses act on (PauseTargets): the running captures and the frame analyzer.
    void pauseCaptures(capture::PauseReason reason) override;
    void resumeCaptures(capture::PauseReason reason) override;
    void hurryAnalysis() override;
    // The pauses' handlers, as the pipeline start installs them.
    void onBackpressurePause() { pauses_.onBackpressurePause(); }
    void onBackpressureResume() { pauses_.onBackpressureResume(); }
    void onDiskFull(std::int64_t freeBytes, std::int64_t neededBytes) {
        pauses_.onDiskFull(freeBytes, neededBytes);
    }
    void onDiskRoom() { pauses_.onDiskRoom(); }
    void onScreenLock() { pauses_.onScreenLock(); }
    void onScreenUnlock() { pauses_.onScreenUnlock(); }
    void onSleepEvent(capture::SleepEvent event) { pauses_.onSleepEvent(event); }
    void onUserPause(bool pause) { pauses_.onUserPause(pause); }

    // The onboarding loop's start, as the pipeline start asks for it.
    void startOnboardingProbeLoopIfNeeded() { onboarding_.startIfNeeded(); }

    RecorderPlatform platform_;
    RecorderSurfaces surfaceMakers_;
    const RecorderLaunch launch_;

    // The running recorder's parts: stores, gate, captures, queue, analyzer, bridge.
    RecorderComponents components_;
    // After the components: destroyed first, while the asset lock and the pool still exist.
    std::unique_ptr<RuntimeSetup> runtimeSetup_;

    std::unique_ptr<ViewModel> consoleViewModel_;  // always present
    std::unique_ptr<status::TrayController> tray_;
    std::unique_ptr<status::PipelineMonitor> pipelineMonitor_;
    std::unique_ptr<console::ConsoleWindowControllerPort> consoleWindowController_;

    std::optional<MainActorTask> aggregatorTask_;

    // The recorder's facts (pause reasons in force, access, displays, runtime, bridge) and the
    // state every surface shows; the pause reasons are applied to every capture made while they hold.
    RecorderStatusMirror mirror_;
    // What every part tells the person through: the surfaces above and the mirror.
    LifecycleSurfaces surfaces_;
    bool sleepHooksInstalled_ = false;
    // The next pipeline start opens the capture's frame store anew (the permission recheck).
    bool reopenCaptureStore_ = false;

    // The life cycle's parts, after everything they are lent.
    AccessAnswerWatch accessWatch_;
    DisplayCaptures displays_;
    CapturePauses pauses_;
    RuntimeModels models_;
    AnalysisStart analysisStart_;
    RuntimeAssetTask assetTask_;
    RecorderRepairs repairs_;
    PermissionRecheck permissionRecheck_;
    OnboardingLoop onboarding_;
    RecorderStartUp startUp_;
    // Last member: callbacks check it, so it goes first when the delegate is destroyed.
    std::shared_ptr<void> lifetime_ = std::make_shared<char>();
};

}  // namespace orvalen::app
