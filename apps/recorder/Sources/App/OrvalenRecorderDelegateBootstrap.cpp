// OrvalenRecorderDelegateBootstrap.cpp: the start-up sequence, once per process, on the main actor:
// one recorder per user, then the pipeline status export, the retired service of older installations, the
// data folders, the query tool, the database's migrations, the asset task (started, not awaited), and then
// either capture (screen capture allowed) or the way to allow it. A second recorder leaves; every other
// failure that stops the sequence leaves the recorder running with an error status.
//
// The folder, query-tool and migration steps block the main thread, as they are short and the
// recorder has nothing to show before them; the retired service's systemctl run and the pipeline
// start suspend instead.
#include "OrvalenRecorderDelegate.h"

#include <App/DataFolders.h>
#include <App/RetiredLaunchAgent.h>
#include <Foundation/Log.h>
#include <Setup/AgentSkillInstaller.h>
#include <Setup/CLIInstaller.h>
#include <Store/MigrationRunner.h>

#include <exception>
#include <string>

namespace orvalen::app {

asio::awaitable<void> OrvalenRecorderDelegate::bootstrap(status::MenuBarController& menuBar) {
    if (!takeInstanceLock()) {
        co_return;
    }
    // Nothing shared is written before the lock is held; the status export is the first.
    pipelineMonitor_->start(kPipelineMonitorInterval);
    // Without a tray the window is the way in, and a first run shows where it starts (a tray icon
    // alone tells a new user nothing). Only the recorder that runs opens it: a second launch that
    // hands over leaves without a window of its own.
    if (!menuBar.showsTrayIcon() || trustCenterViewModel_->shouldShowOnboardingShell()) {
        openTrustCenterWindow();
    }
    co_await RetiredLaunchAgent::retire({platform_.processSpawner, components_.clock()});
    createDataFolders(launch_.dataFolder);
    installQueryTool(menuBar);
    if (platform_.installLauncherEntry) {
        platform_.installLauncherEntry();
    }

    setSetupProgress("Running database migrations...");
    if (!migrateDatabase()) {
        co_return;
    }

    setSetupProgress("Checking runtime assets...");
    isInstallingPython_ = true;
    startAssetTask();

    // The preflight never prompts.
    if (platform_.screenCapturePermission.preflight()) {
        co_await startWithScreenCapture();
    } else {
        prepareForMissingScreenCapture(menuBar);
    }
}

bool OrvalenRecorderDelegate::takeInstanceLock() {
    instanceLock_ = std::make_unique<RecorderInstanceLock>(launch_.dataFolder);
    switch (instanceLock_->outcome()) {
        case RecorderInstanceLock::Outcome::acquired:
            releaseLogFile();
            return true;
        case RecorderInstanceLock::Outcome::heldElsewhere:
            // The log file is the running recorder's: this launch's lines go to standard output only.
            dropLogFile();
            log("[orvalen-recorder] Another instance is already running. Exiting.");
            // On a desktop without a tray a closed window leaves no other way back to the recorder.
            if (instanceLock_->askHolderToReopen()) {
                log("[orvalen-recorder] Asked the running recorder (process " +
                    std::to_string(*instanceLock_->holder()) + ") to open its window");
            }
            platform_.application.terminate();
            return false;
        case RecorderInstanceLock::Outcome::unavailable:
            // Like a check that cannot be made: start-up goes on, and says why it could not check.
            releaseLogFile();
            log("[orvalen-recorder] Cannot check for another instance: " + instanceLock_->reason());
            return true;
    }
    return true;
}

void OrvalenRecorderDelegate::installQueryTool(status::MenuBarController& menuBar) {
    const std::filesystem::path executableFolder = launch_.executable.parent_path();
    setup::CLIInstaller::installLayer0(executableFolder);
    const setup::CLISyncStatus syncStatus = setup::CLIInstaller::checkCLISync(executableFolder);
    trustCenterViewModel_->setCLISyncStatus(syncStatus);
    menuBar.setCLISyncStatus(syncStatus);
    if (syncStatus.kind == setup::CLISyncStatus::Kind::outOfSync) {
        log("[CLIInstaller] CLI out of sync with app bundle — reinstall recommended");
    }
    const setup::CLIInstaller::Layer1Result onPath = setup::CLIInstaller::installToPath();
    if (onPath.kind == setup::CLIInstaller::Layer1Result::Kind::needsSudo) {
        log("[CLIInstaller] PATH install requires sudo — use menu item to get one-liner: " + onPath.oneLiner);
    }
}

bool OrvalenRecorderDelegate::migrateDatabase() {
    const auto migrationsFolder = store::MigrationRunner::resolveMigrationsDir();
    if (!migrationsFolder) {
        log("[orvalen-recorder] WARNING: No migrations directory found. Skipping migrations.");
        return true;
    }
    try {
        const store::MigrationResult result =
            store::MigrationRunner::run(components_.databasePath().string(), *migrationsFolder);
        if (!result.applied.empty()) {
            log("[orvalen-recorder] Applied " + std::to_string(result.applied.size()) +
                " migration(s). Schema version: " + std::to_string(result.currentVersion));
        } else {
            log("[orvalen-recorder] Database up to date (version " + std::to_string(result.currentVersion) + ")");
        }
        return true;
    } catch (const std::exception& error) {
        log(std::string("[orvalen-recorder] Migration error: ") + error.what());
        stopRecording("Database migration failed");
        return false;
    }
}

asio::awaitable<void> OrvalenRecorderDelegate::startWithScreenCapture() {
    log("[orvalen-recorder] Screen capture access: granted");
    // Still starting: the first pipeline start says what it records.
    mirror_.update([](status::RecorderFacts& facts) { facts.access = status::RecorderFacts::Access::granted; });
    trustCenterViewModel_->setPermissionGranted();
    if (trustCenterViewModel_->onboardingOutcome() == ViewModel::OnboardingOutcome::notCompleted) {
        trustCenterViewModel_->setOnboardingWarmingUp("Starting capture and analysis…");
        if (menuBar_) {
            menuBar_->setOnboardingMenuState(OnboardingMenuState::warmingUp());
        }
    }
    setSetupProgress("Starting capture...");
    if (!openCaptureStore()) {
        co_return;
    }
    co_await startPipeline();

    // Refreshes the agents' skill files on the pool; it never throws and touches nothing of ours.
    asio::post(components_.executor(), [] { setup::AgentSkillInstaller::updateAllInstalled(); });
}

bool OrvalenRecorderDelegate::openCaptureStore() {
    const CaptureWatermarks marks = captureWatermarks();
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

void OrvalenRecorderDelegate::prepareForMissingScreenCapture(status::MenuBarController& menuBar) {
    log("[orvalen-recorder] Screen capture access not granted. Asking for it...");
    platform_.screenCapturePermission.reset();
    // Where the desktop asks in a dialog of its own, its answer continues the start-up as the
    // onboarding's "check and continue" would.
    platform_.screenCapturePermission.setOnGranted(
        weakly([this] { startMainTask([this] { handlePermissionRecheck(); }); }));
    platform_.screenCapturePermission.request();
    mirror_.update([](status::RecorderFacts& facts) {
        facts.startUpReachedCapture = true;
        facts.access = status::RecorderFacts::Access::missing;
    });
    watchAccessAnswer();
    trustCenterViewModel_->setOnboardingSetupRequired("Screen capture access is missing.");
    menuBar.setOnboardingMenuState(OnboardingMenuState::setupRequired());
    openTrustCenterWindow();
}

void OrvalenRecorderDelegate::stopRecording(const std::string& error) {
    mirror_.update([&error](status::RecorderFacts& facts) { facts.stoppingError = error; });
}

void OrvalenRecorderDelegate::noteAccessAnswer() {
    using Access = status::RecorderFacts::Access;
    if (mirror_.facts().access == Access::granted || mirror_.facts().access == Access::unknown) {
        return;
    }
    Access access = Access::missing;
    switch (platform_.screenCapturePermission.answer()) {
        case capture::ScreenCapturePermission::Answer::asking:
            access = Access::asking;
            break;
        case capture::ScreenCapturePermission::Answer::cancelled:
            access = Access::cancelled;
            break;
        case capture::ScreenCapturePermission::Answer::none:
            break;
    }
    mirror_.update([access](status::RecorderFacts& facts) { facts.access = access; });
}

void OrvalenRecorderDelegate::watchAccessAnswer() {
    noteAccessAnswer();
    if (accessWatchTask_ || mirror_.facts().access != status::RecorderFacts::Access::asking) {
        return;  // no dialog is up (X11 has none), or it is watched already
    }
    // The desktop's dialog answers on its own thread: while it is up, its answer is looked at every
    // 2 seconds, so that every surface says whether it is still up or was cancelled.
    accessWatchTask_ = MainActorTask::start(
        mainExecutor(),
        [](OrvalenRecorderDelegate* self) -> asio::awaitable<void> {
            while (self->mirror_.facts().access == status::RecorderFacts::Access::asking) {
                co_await self->components_.clock().sleepFor(kAccessWatchInterval);
                self->noteAccessAnswer();
            }
            self->accessWatchTask_.reset();
        }(this),
        "[orvalen-recorder]");
}

}  // namespace orvalen::app
