// OrvalenRecorderDelegateRepairs.cpp: what the user starts after launch to mend the recorder: the
// Python repair (the menu's and the Trust Console's Python repair), the query tool's repair (the
// Trust Console's) and the permission recheck (the onboarding's "check and continue"). None stops
// the recorder; each reports through the status texts, the Trust Console and the log.
//
// The Python repair holds the asset lock while it works on the runtime files, as the start-up's
// asset task does, so the two never do so at once: while the asset task runs, a repair is refused.
// It leaves capture and a running bridge alone (bridge deaths are ignored meanwhile) and gives
// analysis a fresh start. The query tool's repair copies and links on the pool. The recheck starts
// the pipeline again over a frame store opened anew, once the old pipeline is down, so that no
// capture writes to a connection being closed.
//
// Main actor, except the query tool's installer.
#include "OrvalenRecorderDelegate.h"

#include <Foundation/Log.h>
#include <Setup/BootstrapPolicy.h>
#include <Setup/PythonSetup.h>

#include <exception>
#include <filesystem>
#include <string>
#include <variant>

namespace orvalen::app {

asio::awaitable<void> OrvalenRecorderDelegate::repairPythonEnvironment() {
    if (mirror_.facts().repairingPython || !menuBar_) {
        co_return;
    }
    // The asset task builds the environment and fetches the assets with the lock held; removing the
    // environment under it would break what it builds. It is refused, not queued.
    std::optional<setup::AssetLock::Hold> hold;
    if (!isInstallingPython_) {
        hold = components_.assetLock().tryAcquire();
    }
    if (!hold) {
        log("[orvalen-recorder] Cannot repair: runtime set-up is still running");
        co_return;
    }
    const auto repairing = [this](bool value) {
        mirror_.update([value](status::RecorderFacts& facts) { facts.repairingPython = value; });
    };
    repairing(true);
    try {
        if (co_await rebuildManagedEnvironment(*hold)) {
            co_await resolveAssetsForRepair(*hold);
            hold.reset();
            // The queue may start its bridge again, on the environment just built.
            if (analysis::InferenceQueue* queue = components_.inferenceQueue()) {
                co_await queue->resetCircuitBreaker();
            }
            co_await startInferenceQueueIfNeeded();
        }
    } catch (...) {
        LogUncaught{"[orvalen-recorder]"}(std::current_exception());
    }
    repairing(false);
}

asio::awaitable<bool> OrvalenRecorderDelegate::rebuildManagedEnvironment(const setup::AssetLock::Hold& hold) {
    setPythonStatus("repairing...");
    setSetupProgress("Repairing Python environment...");
    // A repair that fails ends and says why: the menu shows the error word, the console the reason.
    const auto stop = [this](std::string_view reason) {
        setSetupProgress("");
        setPythonStatus("error");
        trustCenterViewModel_->setPythonRepairFailed(reason);
    };

    // Without an interpreter the environment cannot be built again: keep the one there is.
    const auto python = runtimeSetup_->checkPythonAvailable();
    if (const auto* error = std::get_if<setup::PythonSetupError>(&python)) {
        log(std::string("[orvalen-recorder] Cannot repair: ") + error->what());
        stop(error->what());
        co_return false;
    }
    log("[orvalen-recorder] Compatible Python found: " + std::get<std::filesystem::path>(python).string() +
        " \u2014 safe to repair");
    try {
        setup::PythonSetup::discardManagedVenv(hold, "manual repair");
    } catch (const std::exception& error) {
        log(std::string("[orvalen-recorder] Venv discard failed during manual repair: ") + error.what());
        stop(error.what());
        co_return false;
    }

    try {
        const std::filesystem::path python = co_await runtimeSetup_->ensureVenv(
            hold, progressOnMainActor([this](const std::string& text) { setSetupProgress(text); }));
        log("[orvalen-recorder] Python repair succeeded: " + python.string());
        setSetupProgress("");
        mirror_.update([](status::RecorderFacts& facts) { facts.runtime = status::RecorderFacts::Runtime::ready; });
        setPythonStatus("ready");
    } catch (const std::exception& error) {
        // The outcome stays as it was; the assets and the queue are still seen to.
        log(std::string("[orvalen-recorder] Python repair failed: ") + error.what());
        stop(error.what());
    }
    co_return true;
}

asio::awaitable<void> OrvalenRecorderDelegate::resolveAssetsForRepair(const setup::AssetLock::Hold& hold) {
    if (!bootstrapAssetPaths_.empty() && localVLMModelPath_) {
        log("[orvalen-recorder] Repair: reusing existing asset paths");
        co_return;
    }
    setup::AssetMap assets;
    try {
        assets = co_await runtimeSetup_->ensureAssets(
            hold, progressOnMainActor([this](const std::string& text) { setSetupProgress(text); }),
            downloadsOnMainActor());
    } catch (const std::exception& error) {
        // The paths and models known before stay.
        log(std::string("[orvalen-recorder] Repair: asset re-resolution failed: ") + error.what());
        co_return;
    }
    rememberAssets(assets);
    if (const auto selected = setup::ModelAssetPaths::selectedLocalVLMModelPath(
            assets, getHostRamGB(), setup::BootstrapPolicy::frameAnalysisCandidates())) {
        localVLMModelPath_ = selected->path.string();
        log("[orvalen-recorder] Repair: selected VLM model " + selected->assetID + " at " +
            *localVLMModelPath_);
    }
    if (const auto gliner = setup::ModelAssetPaths::localGLiNERModelPath(assets)) {
        localGLiNERModelPath_ = gliner->string();
        log("[orvalen-recorder] Repair: GLiNER model resolved: " + *localGLiNERModelPath_);
    }
}

void OrvalenRecorderDelegate::repairCLIInstallation() {
    trustCenterViewModel_->startCLIRepair();
    // Copying and linking wait on the disk: on the pool, never on the main thread. Two repairs at
    // once race on the installer's files as two installers would; the last outcome is shown.
    asio::post(components_.executor(), [folder = launch_.executable.parent_path(),
                                        alive = std::weak_ptr<void>(lifetime_),
                                        &mainActor = platform_.mainActor, this] {
        setup::CLIInstaller::RepairResult result = setup::CLIInstaller::repairCLI(folder);
        mainActor.post([alive, result = std::move(result), this] {
            if (alive.lock()) {
                finishCLIRepair(result);
            }
        });
    });
}

void OrvalenRecorderDelegate::finishCLIRepair(const setup::CLIInstaller::RepairResult& result) {
    // The sync status shown stays the start-up's until the next launch.
    ViewModel& viewModel = *trustCenterViewModel_;
    viewModel.refreshRecommendedSetup();
    using Kind = setup::CLIInstaller::RepairResult::Kind;
    switch (result.kind) {
        case Kind::repaired:
            log("[orvalen-recorder] CLI repair succeeded: " + result.linkPath);
            viewModel.finishCLIRepairSuccess("CLI repaired and linked at " + result.linkPath + ".",
                                             std::nullopt);
            break;
        case Kind::partiallyRepaired:
            log("[orvalen-recorder] CLI repair partially succeeded: recopied locally to " + result.localPath +
                "; PATH still needs sudo");
            viewModel.finishCLIRepairSuccess("CLI was recopied locally to " + result.localPath +
                                                 ". PATH setup still needs the sudo one-liner below.",
                                             result.sudoCommand);
            break;
        case Kind::failed:
            log("[orvalen-recorder] CLI repair failed: " + result.reason);
            viewModel.finishCLIRepairFailure("CLI repair failed: " + result.reason);
            break;
    }
}

void OrvalenRecorderDelegate::handlePermissionRecheck() {
    // The preflight never prompts.
    if (!platform_.screenCapturePermission.preflight()) {
        log("[orvalen-recorder] Permission recheck: screen capture access still not granted");
        accessWatch_.noteAnswer();
        trustCenterViewModel_->setOnboardingSetupRequired("Screen capture access is still missing.");
        return;
    }
    mirror_.update([](status::RecorderFacts& facts) { facts.access = status::RecorderFacts::Access::granted; });
    log("[orvalen-recorder] Permission recheck: screen capture access granted \u2014 starting pipeline");
    // Whatever the onboarding's outcome: the console ignores the warm-up once onboarding is done.
    trustCenterViewModel_->setPermissionGranted();
    trustCenterViewModel_->setOnboardingWarmingUp("Starting capture and analysis\u2026");
    if (menuBar_) {
        menuBar_->setOnboardingMenuState(OnboardingMenuState::warmingUp());
    }
    setSetupProgress("Starting capture...");
    asio::co_spawn(mainExecutor(), restartWithNewCaptureStore(), LogUncaught{"[orvalen-recorder]"});
}

asio::awaitable<void> OrvalenRecorderDelegate::restartWithNewCaptureStore() {
    // The pipeline start opens it after its teardown, in its turn among the rebuilds of the captures.
    reopenCaptureStore_ = true;
    co_await startPipeline();
    // A start that waits behind another rebuild builds the analysis side itself when it runs.
    if (bootstrapOutcome() == BootstrapOutcome::success && !captureRebuilds_.isRunning()) {
        co_await startInferenceQueueIfNeeded();
    }
}

}  // namespace orvalen::app
