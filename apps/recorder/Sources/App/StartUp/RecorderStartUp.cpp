// RecorderStartUp.cpp: the steps in their order; see RecorderStartUp.h.
#include "RecorderStartUp.h"

#include <App/StartUp/DataFolders.h>
#include <App/StartUp/RetiredLaunchAgent.h>
#include <Foundation/Log.h>
#include <Setup/AgentSkillInstaller.h>
#include <Setup/CLIInstaller.h>
#include <Store/MigrationRunner.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

namespace orvalen::app {

using OnboardingMenuState = status::TrayController::OnboardingMenuState;
using ViewModel = console::ConsoleViewModelPort;

void RecorderStartUp::start() {
    // The sequence runs on the main actor after this returns; the parts it uses outlive it (main()
    // keeps the delegate until the process ends).
    asio::co_spawn(machine_.mainExecutor, run(), [this, alive = lifetime_.watch()](std::exception_ptr error) {
        if (alive.lock()) {
            finished_ = true;
        }
        LogUncaught{"[orvalen-recorder]"}(error);
    });
}

asio::awaitable<void> RecorderStartUp::run() {
    if (!takeInstanceLock()) {
        co_return;
    }
    // Nothing shared is written before the lock is held; the status export is the first.
    if (status::PipelineMonitor* monitor = surfaces_.pipelineMonitor()) {
        monitor->start(kPipelineMonitorInterval);
    }
    // Without a tray the window is the way in, and a first run shows where it starts (a tray icon
    // alone tells a new user nothing). Only the recorder that runs opens it: a second launch that
    // hands over leaves without a window of its own.
    const status::TrayController* tray = surfaces_.tray();
    const bool withoutTray = tray != nullptr && !tray->showsTrayIcon();
    if (withoutTray) {
        log("[MenuBarController] No system tray \u2014 menu unavailable; opening the Trust Console");
    }
    if (withoutTray || surfaces_.viewModel().shouldShowOnboardingShell()) {
        surfaces_.openWindow();
    }
    co_await RetiredLaunchAgent::retire({machine_.processSpawner, machine_.clock});
    createDataFolders(places_.dataFolder);
    if (status::TrayController* menu = surfaces_.tray()) {
        installQueryTool(*menu);
    }
    if (machine_.installLauncherEntry) {
        machine_.installLauncherEntry();
    }

    surfaces_.setSetupProgress("Running database migrations...");
    if (!migrateDatabase()) {
        co_return;
    }

    surfaces_.setSetupProgress("Checking runtime assets...");
    handOffs_.startAssetTask();

    // The preflight never prompts.
    if (machine_.permission.preflight()) {
        co_await startWithScreenCapture();
    } else if (status::TrayController* menu = surfaces_.tray()) {
        prepareForMissingScreenCapture(*menu);
    }
}

bool RecorderStartUp::takeInstanceLock() {
    instanceLock_ = std::make_unique<RecorderInstanceLock>(places_.dataFolder);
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
            machine_.application.terminate();
            return false;
        case RecorderInstanceLock::Outcome::unavailable:
            if (isRefusedWrite(instanceLock_->systemError())) {
                refuseUnwritableDataFolder(std::strerror(instanceLock_->systemError()));
                return false;
            }
            // Like a check that cannot be made: start-up goes on, and says why it could not check.
            releaseLogFile();
            log("[orvalen-recorder] Cannot check for another instance: " + instanceLock_->reason());
            return true;
    }
    return true;
}

bool RecorderStartUp::isRefusedWrite(int systemError) {
    return systemError == EROFS || systemError == EACCES || systemError == EPERM;
}

void RecorderStartUp::refuseUnwritableDataFolder(const std::string& why) {
    // The folder takes no log file either: these lines reach standard output alone.
    dropLogFile();
    const std::string folder = places_.dataFolder.string();
    log("[orvalen-recorder] ERROR: Cannot write to the data folder " + folder + " (" + why +
        "). Orvalen keeps its recordings, settings and logs there; make the folder writable, then start "
        "Orvalen again. Quitting.");
    surfaces_.stopRecording("Cannot write to the data folder (" + why + ")");
    machine_.application.quitWithNotice(
        "Orvalen cannot start", "Orvalen cannot write to its data folder, " + folder + ": " + why + ".",
        "It keeps your recordings, settings and logs there. Make the folder "
        "writable (or its disk mounted for writing), then start Orvalen again.");
}

void RecorderStartUp::installQueryTool(status::TrayController& tray) {
    const std::filesystem::path executableFolder = places_.executable.parent_path();
    setup::CLIInstaller::installLayer0(executableFolder);
    const setup::CLISyncStatus syncStatus = setup::CLIInstaller::checkCLISync(executableFolder);
    surfaces_.viewModel().setCLISyncStatus(syncStatus);
    tray.setCLISyncStatus(syncStatus);
    if (syncStatus.kind == setup::CLISyncStatus::Kind::outOfSync) {
        log("[CLIInstaller] The installed orvalen-query differs from the one beside the recorder — reinstall "
            "recommended");
    }
    const setup::CLIInstaller::Layer1Result onPath = setup::CLIInstaller::installToPath();
    if (onPath.kind == setup::CLIInstaller::Layer1Result::Kind::needsSudo) {
        log("[CLIInstaller] PATH install requires sudo — use menu item to get one-liner: " + onPath.oneLiner);
    }
}

bool RecorderStartUp::migrateDatabase() {
    const auto migrationsFolder = store::MigrationRunner::resolveMigrationsDir();
    if (!migrationsFolder) {
        log("[orvalen-recorder] WARNING: No migrations directory found. Skipping migrations.");
        return true;
    }
    try {
        const store::MigrationResult result =
            store::MigrationRunner::run(places_.databasePath.string(), *migrationsFolder);
        if (!result.applied.empty()) {
            log("[orvalen-recorder] Applied " + std::to_string(result.applied.size()) +
                " migration(s). Schema version: " + std::to_string(result.currentVersion));
        } else {
            log("[orvalen-recorder] Database up to date (version " + std::to_string(result.currentVersion) +
                ")");
        }
        return true;
    } catch (const std::exception& error) {
        log(std::string("[orvalen-recorder] Migration error: ") + error.what());
        surfaces_.stopRecording(std::string("Database migration failed: ") + error.what());
        return false;
    }
}

asio::awaitable<void> RecorderStartUp::startWithScreenCapture() {
    log("[orvalen-recorder] Screen capture access: granted");
    // Still starting: the first pipeline start says what it records.
    surfaces_.mirror().update(
        [](status::RecorderFacts& facts) { facts.access = status::RecorderFacts::Access::granted; });
    ViewModel& viewModel = surfaces_.viewModel();
    if (viewModel.onboardingOutcome() == ViewModel::OnboardingOutcome::notCompleted) {
        viewModel.setOnboardingWarmingUp("Starting capture and analysis…");
        surfaces_.setOnboardingMenuState(OnboardingMenuState::warmingUp());
    }
    surfaces_.setSetupProgress("Starting capture...");
    if (!handOffs_.openCaptureStore()) {
        co_return;
    }
    co_await handOffs_.startPipeline();

    // Refreshes the agents' skill files on the pool; it never throws and touches nothing of ours.
    asio::post(machine_.pool, [] { setup::AgentSkillInstaller::updateAllInstalled(); });
}

void RecorderStartUp::prepareForMissingScreenCapture(status::TrayController& tray) {
    log("[orvalen-recorder] Screen capture access not granted. Asking for it...");
    machine_.permission.reset();
    // Where the desktop asks in a dialog of its own, its answer continues the start-up as the
    // onboarding's "check and continue" would.
    machine_.permission.setOnGranted(lifetime_.weakly(
        [this] { lifetime_.later(machine_.mainActor, [this] { handOffs_.recheckAccess(); }); }));
    machine_.permission.request();
    surfaces_.mirror().update([](status::RecorderFacts& facts) {
        facts.startUpReachedCapture = true;
        facts.access = status::RecorderFacts::Access::missing;
    });
    accessWatch_.watch();
    surfaces_.viewModel().setOnboardingSetupRequired(console::SetupRequiredReason::accessMissing);
    tray.setOnboardingMenuState(OnboardingMenuState::setupRequired());
    surfaces_.openWindow();
}

}  // namespace orvalen::app
