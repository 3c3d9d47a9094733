// OrvalenRecorderDelegate.cpp: the delegate's state, the status mirror and its small operations.
#include "OrvalenRecorderDelegate.h"

#include <App/Pauses/CaptureWatermarks.h>
#include <App/RecorderApplication.port.h>
#include <App/RelaunchCommand.h>
#include <App/SelfRestart.h>
#include <OrvalenFoundation/BuildStamp.h>
#include <Foundation/Log.h>
#include <Setup/HostFacts.h>

#include <exception>
#include <string>

#include <unistd.h>

namespace orvalen::app {

OrvalenRecorderDelegate::OrvalenRecorderDelegate(RecorderPlatform platform, RecorderSurfaces surfaces,
                                                 RecorderLaunch launch, OnboardingProbing onboardingProbing)
    : platform_(std::move(platform)),
      surfaceMakers_(std::move(surfaces)),
      launch_(std::move(launch)),
      components_(platform_.mainActor, launch_.dataFolder, RecorderComponents::kPoolThreads,
                  std::move(platform_.clock)),
      runtimeSetup_(platform_.runtimeSetup(SurfaceServices{components_.executor(), components_.clock(),
                                                           platform_.mainActor, platform_.application})),
      consoleViewModel_(surfaceMakers_.viewModel()),
      mirror_(*consoleViewModel_),
      surfaces_(*consoleViewModel_, mirror_),
      accessWatch_(platform_.screenCapturePermission, mirror_, components_.mainExecutor(),
                   components_.clock()),
      displays_(
          components_, surfaces_, platform_.openScreen,
          [this] {
              return platform_.watchScreenParameters(SurfaceServices{
                  components_.executor(), components_.clock(), platform_.mainActor, platform_.application});
          },
          [this] { return startPipelineNow(); }),
      pauses_(surfaces_, *this, platform_.sleepSignals, platform_.mainActor, launch_.selfRestart),
      analysisStart_(
          components_, surfaces_, models_,
          {[this] { return assetTask_.isRunning(); }, [this] { return displays_.isPipelineStartRunning(); }}),
      assetTask_(*runtimeSetup_, components_, models_, surfaces_, analysisStart_),
      repairs_(
          components_, *runtimeSetup_, models_, surfaces_, analysisStart_,
          [this] { return assetTask_.isRunning(); }, launch_.executable),
      permissionRecheck_(platform_.screenCapturePermission, surfaces_, accessWatch_, platform_.mainActor,
                         components_.mainExecutor(), *this),
      onboarding_(components_, surfaces_, analysisStart_, std::move(onboardingProbing)),
      startUp_({launch_.dataFolder, launch_.executable, components_.databasePath()},
               {platform_.mainActor, components_.mainExecutor(), components_.executor(), components_.clock(),
                platform_.application, platform_.screenCapturePermission, platform_.processSpawner,
                platform_.installLauncherEntry},
               surfaces_, accessWatch_, *this) {}

OrvalenRecorderDelegate::~OrvalenRecorderDelegate() = default;

void OrvalenRecorderDelegate::logBuild() {
    // The program carries no bundle; its version is the build's own.
    log(std::string("[orvalen-recorder] Build: version=") + buildVersion() + " bundle=" + buildVersion() +
        " commit=" + buildCommit());
}

bool OrvalenRecorderDelegate::reopen(bool /*hasVisibleWindows*/) {
    openConsoleWindow();
    return true;
}

void OrvalenRecorderDelegate::setSetupProgress(std::string_view text) {
    surfaces_.setSetupProgress(text);
}

void OrvalenRecorderDelegate::openConsoleWindow() {
    surfaces_.openWindow();
}

void OrvalenRecorderDelegate::openConsoleFirstRun() {
    surfaces_.openFirstRun();
}

std::int64_t OrvalenRecorderDelegate::getHostRamGB() {
    // The asset policy's own reading, so that the model chosen for this machine is looked for
    // among the assets fetched for it.
    return setup::hostRamGB();
}

void OrvalenRecorderDelegate::relaunchApplication() {
    try {
        if (launch_.selfRestart != nullptr) {
            launch_.selfRestart->start();
        } else {
            RelaunchCommand::afterProcess(::getpid(), launch_.executable, launch_.arguments).startDetached();
        }
    } catch (const RelaunchError& error) {
        log(std::string("[orvalen-recorder] Failed to initiate relaunch sequence: ") + error.what());
        return;
    }
    platform_.application.terminate();
}

bool OrvalenRecorderDelegate::openCaptureStore() {
    const CaptureWatermarks marks = CaptureWatermarks::fromEnvironment();
    log("[orvalen-recorder] Opening database at " + components_.databasePath().string());
    try {
        components_.openCaptureStore();
    } catch (const store::FrameStoreError& error) {
        if (error.kind() == store::FrameStoreErrorKind::schemaMismatch) {
            log("[orvalen-recorder] ERROR: Schema mismatch (version " + std::to_string(error.current()) +
                ", expected " + std::to_string(error.expected()) + ")");
            stopRecording("Database schema error");
            return false;
        }
        log(std::string("[orvalen-recorder] ERROR: Cannot open database: ") + error.what());
        stopRecording("Database error");
        return false;
    } catch (const std::exception& error) {
        log(std::string("[orvalen-recorder] ERROR: Cannot open database: ") + error.what());
        stopRecording("Database error");
        return false;
    }
    log("[orvalen-recorder] Database ready");
    components_.createBackpressure(marks.high, marks.low);
    return true;
}

asio::awaitable<void> OrvalenRecorderDelegate::startPipeline() {
    co_await displays_.rebuild(DisplayCaptures::Rebuild::pipelineStart);
}

asio::awaitable<void> OrvalenRecorderDelegate::restartOverNewCaptureStore() {
    // The pipeline start opens it after its teardown, in its turn among the rebuilds of the captures.
    reopenCaptureStore_ = true;
    co_await startPipeline();
    // A start that waits behind another rebuild builds the analysis side itself when it runs.
    if (bootstrapOutcome() == BootstrapOutcome::success && !displays_.isRebuilding()) {
        co_await analysisStart_.startIfNeeded();
    }
}

void OrvalenRecorderDelegate::pauseCaptures(capture::PauseReason reason) {
    for (const auto& capture : components_.captures()) {
        capture->pause(reason);
    }
}

void OrvalenRecorderDelegate::resumeCaptures(capture::PauseReason reason) {
    for (const auto& capture : components_.captures()) {
        capture->resume(reason);
    }
}

void OrvalenRecorderDelegate::hurryAnalysis() {
    if (analysis::FrameAnalyzer* analyzer = components_.analyzer()) {
        asio::co_spawn(mainExecutor(), analyzer->wakeHint(), LogUncaught{"[orvalen-recorder]"});
    }
}

asio::awaitable<bool> OrvalenRecorderDelegate::isInferenceReady(std::weak_ptr<void> alive) {
    if (!alive.lock()) {
        co_return false;
    }
    co_return co_await analysisStart_.isInferenceReady();
}

void OrvalenRecorderDelegate::startMainTask(std::function<void()> body) {
    platform_.mainActor.post(weakly([body = std::move(body)] { body(); }));
}

}  // namespace orvalen::app
