// RecorderRepairs.h: what the person starts after launch to mend the recorder: the Python repair (the
// menu's and the Trust Console's) and the query tool's repair (the Trust Console's). Neither stops
// the recorder; each reports through the status texts, the Trust Console and the log.
//
// The Python repair holds the asset lock while it works on the runtime files, as the start-up's
// asset task does, so the two never do so at once: while the asset task runs, a repair is refused,
// not queued, and one repair runs at a time. It leaves capture and a running bridge alone (bridge
// deaths are ignored meanwhile: the repairingPython fact, which it owns) and gives analysis a fresh
// start. The query tool's repair copies and links on the pool.
//
// Main actor, except the query tool's installer.
#pragma once

#include <App/AnalysisStart/AnalysisStart.h>
#include <App/Surfaces/LifecycleSurfaces.h>
#include <App/LifetimeToken.h>
#include <App/RecorderComponents.h>
#include <App/AnalysisStart/RuntimeModels.h>
#include <App/AnalysisStart/RuntimeSetup.port.h>
#include <Setup/CLIInstaller.h>

#include <asio.hpp>

#include <filesystem>
#include <functional>

namespace orvalen::app {

class RecorderRepairs {
public:
    // Each outlives the repairs. `isSettingUpRuntime`: the start-up's asset task runs. The query
    // tool is installed from the folder of `executable`.
    RecorderRepairs(RecorderComponents& components, RuntimeSetup& runtimeSetup, RuntimeModels& models,
                    LifecycleSurfaces& surfaces, AnalysisStart& analysisStart,
                    std::function<bool()> isSettingUpRuntime, std::filesystem::path executable)
        : components_(components),
          runtimeSetup_(runtimeSetup),
          models_(models),
          surfaces_(surfaces),
          analysisStart_(analysisStart),
          isSettingUpRuntime_(std::move(isSettingUpRuntime)),
          executable_(std::move(executable)) {}

    // Removes the managed environment and builds it again, fetches the assets again unless they are
    // known, then starts analysis; refused (logged) while the asset task runs, and nothing while a
    // repair runs or before the menu exists. Never throws.
    asio::awaitable<void> repairPythonEnvironment();
    bool isRepairingPython() const { return repairing_; }
    // Copies and links the query tool again on the pool; the console shows the outcome.
    void repairCLIInstallation();

private:
    void setRepairing(bool repairing);
    // Checks for an interpreter, removes the managed environment and builds it again; false where the
    // repair stops (no interpreter, the old environment cannot be removed).
    asio::awaitable<bool> rebuildManagedEnvironment(const setup::AssetLock::Hold& hold);
    // Fetches the assets and chooses the models again unless both are known.
    asio::awaitable<void> resolveAssetsForRepair(const setup::AssetLock::Hold& hold);
    void finishCLIRepair(const setup::CLIInstaller::RepairResult& result);

    RecorderComponents& components_;
    RuntimeSetup& runtimeSetup_;
    RuntimeModels& models_;
    LifecycleSurfaces& surfaces_;
    AnalysisStart& analysisStart_;
    const std::function<bool()> isSettingUpRuntime_;
    const std::filesystem::path executable_;
    bool repairing_ = false;
    LifetimeToken lifetime_;  // last: goes first
};

}  // namespace orvalen::app
