// RuntimeSetup.managed.adapter.h: the runtime set-up as the recorder does it: Setup/'s asset fetch
// (Bootstrapper::ensureAssets with the manifest, the asset host and ~/.orvalen/assets from the
// environment) and the managed Python environment (PythonSetup::ensureVenv, which finds the assets
// verified and builds or reuses ~/.orvalen/venv).
//
// A download blocks its thread for as long as it takes, so each fetch runs on a thread of its own
// rather than on one of the pool's few threads, which the actors share; the environment's build is
// a coroutine of its own on the pool. The destructor waits for a fetch still running: destroy the
// adapter before the asset lock and the pool.
#pragma once

#include <App/AnalysisStart/RuntimeSetup.port.h>
#include <Foundation/Actor.h>
#include <Foundation/ProcessSpawner.port.h>
#include <Foundation/TaskClock.h>

#include <mutex>
#include <thread>
#include <vector>

namespace orvalen::app {

class ManagedRuntimeSetup final : public RuntimeSetup {
public:
    // All three outlive the adapter; `executor` is the runtime's pool.
    ManagedRuntimeSetup(Executor executor, ProcessSpawner& spawner, TaskClock& clock);
    ~ManagedRuntimeSetup() override;
    ManagedRuntimeSetup(const ManagedRuntimeSetup&) = delete;
    ManagedRuntimeSetup& operator=(const ManagedRuntimeSetup&) = delete;

    asio::awaitable<setup::AssetMap> ensureAssets(const setup::AssetLock::Hold& hold,
                                                  setup::AssetProgress progress,
                                                  setup::DownloadProgressObserver downloads) override;
    asio::awaitable<std::filesystem::path> ensureVenv(const setup::AssetLock::Hold& hold,
                                                      setup::AssetProgress progress) override;
    std::variant<std::filesystem::path, setup::PythonSetupError> checkPythonAvailable() override;

private:
    Executor executor_;
    ProcessSpawner& spawner_;
    TaskClock& clock_;
    std::mutex mutex_;
    std::vector<std::thread> fetches_;  // guarded by mutex_; joined by the destructor
};

}  // namespace orvalen::app
