// RecorderRepairs.cpp: see RecorderRepairs.h.
#include "RecorderRepairs.h"

#include <App/AnalysisStart/ProgressOnMainActor.h>
#include <Foundation/Log.h>
#include <Setup/HostFacts.h>
#include <Setup/PythonSetup.h>

#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace orvalen::app {

asio::awaitable<void> RecorderRepairs::repairPythonEnvironment() {
    if (repairing_ || surfaces_.tray() == nullptr) {
        co_return;
    }
    // The asset task builds the environment and fetches the assets with the lock held; removing the
    // environment under it would break what it builds. It is refused, not queued.
    std::optional<setup::AssetLock::Hold> hold;
    if (!isSettingUpRuntime_()) {
        hold = components_.assetLock().tryAcquire();
    }
    if (!hold) {
        log("[orvalen-recorder] Cannot repair: runtime set-up is still running");
        co_return;
    }
    const std::weak_ptr<void> alive = lifetime_.watch();
    setRepairing(true);
    try {
        if (co_await rebuildManagedEnvironment(*hold)) {
            co_await resolveAssetsForRepair(*hold);
            hold.reset();
            // The queue may start its bridge again, on the environment just built.
            co_await analysisStart_.restart();
        }
    } catch (...) {
        LogUncaught{"[orvalen-recorder]"}(std::current_exception());
    }
    if (alive.lock()) {
        setRepairing(false);
    }
}

void RecorderRepairs::setRepairing(bool repairing) {
    repairing_ = repairing;
    surfaces_.mirror().update([repairing](status::RecorderFacts& facts) {
        facts.repairingPython = repairing;
        if (repairing) {
            facts.pythonRepairFailed = false;
        }
    });
}

asio::awaitable<bool> RecorderRepairs::rebuildManagedEnvironment(const setup::AssetLock::Hold& hold) {
    surfaces_.setSetupProgress("Repairing Python environment...");
    // A repair that fails ends, having logged why: every surface offers it again.
    const auto stop = [this] {
        surfaces_.setSetupProgress("");
        surfaces_.mirror().update([](status::RecorderFacts& facts) { facts.pythonRepairFailed = true; });
    };

    // Without an interpreter the environment cannot be built again: keep the one there is.
    const auto python = runtimeSetup_.checkPythonAvailable();
    if (const auto* error = std::get_if<setup::PythonSetupError>(&python)) {
        log(std::string("[orvalen-recorder] Cannot repair: ") + error->what());
        stop();
        co_return false;
    }
    log("[orvalen-recorder] Compatible Python found: " + std::get<std::filesystem::path>(python).string() +
        " \u2014 safe to repair");
    try {
        setup::PythonSetup::discardManagedVenv(hold, "manual repair");
    } catch (const std::exception& error) {
        log(std::string("[orvalen-recorder] Venv discard failed during manual repair: ") + error.what());
        stop();
        co_return false;
    }

    try {
        const std::filesystem::path python = co_await runtimeSetup_.ensureVenv(
            hold, progressOnMainActor(components_.mainActor(), lifetime_.watch(),
                                      [this](const std::string& text) { surfaces_.setSetupProgress(text); }));
        log("[orvalen-recorder] Python repair succeeded: " + python.string());
        surfaces_.setSetupProgress("");
        surfaces_.mirror().update(
            [](status::RecorderFacts& facts) { facts.runtime = status::RecorderFacts::Runtime::ready; });
    } catch (const std::exception& error) {
        // The outcome stays as it was; the assets and the queue are still seen to.
        log(std::string("[orvalen-recorder] Python repair failed: ") + error.what());
        stop();
    }
    co_return true;
}

asio::awaitable<void> RecorderRepairs::resolveAssetsForRepair(const setup::AssetLock::Hold& hold) {
    if (models_.knowsAssetsAndModel()) {
        log("[orvalen-recorder] Repair: reusing existing asset paths");
        co_return;
    }
    setup::AssetMap assets;
    try {
        assets = co_await runtimeSetup_.ensureAssets(
            hold,
            progressOnMainActor(components_.mainActor(), lifetime_.watch(),
                                [this](const std::string& text) { surfaces_.setSetupProgress(text); }),
            downloadsOnMainActor(components_.mainActor(), lifetime_.watch(), surfaces_));
    } catch (const std::exception& error) {
        // The paths and models known before stay.
        log(std::string("[orvalen-recorder] Repair: asset re-resolution failed: ") + error.what());
        co_return;
    }
    models_.remember(assets);
    models_.chooseAfterRepair(assets, setup::hostRamGB());
}

void RecorderRepairs::repairCLIInstallation() {
    surfaces_.viewModel().startCLIRepair();
    // Copying and linking wait on the disk: on the pool, never on the main thread. Two repairs at
    // once race on the installer's files as two installers would; the last outcome is shown.
    asio::post(components_.executor(), [folder = executable_.parent_path(), alive = lifetime_.watch(),
                                        &mainActor = components_.mainActor(), this] {
        setup::CLIInstaller::RepairResult result = setup::CLIInstaller::repairCLI(folder);
        mainActor.post([alive, result = std::move(result), this] {
            if (alive.lock()) {
                finishCLIRepair(result);
            }
        });
    });
}

void RecorderRepairs::finishCLIRepair(const setup::CLIInstaller::RepairResult& result) {
    // The sync status shown stays the start-up's until the next launch.
    console::ConsoleViewModelPort& viewModel = surfaces_.viewModel();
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

}  // namespace orvalen::app
