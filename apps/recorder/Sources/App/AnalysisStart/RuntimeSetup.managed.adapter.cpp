// RuntimeSetup.managed.adapter.cpp: the fetch's own thread and the environment's build on the pool.
#include "RuntimeSetup.managed.adapter.h"

#include <Setup/PythonSetup.h>

#include <exception>
#include <memory>
#include <utility>

namespace orvalen::app {

ManagedRuntimeSetup::ManagedRuntimeSetup(Executor executor, ProcessSpawner& spawner, TaskClock& clock)
    : executor_(std::move(executor)), spawner_(spawner), clock_(clock) {}

ManagedRuntimeSetup::~ManagedRuntimeSetup() {
    std::vector<std::thread> fetches;
    {
        std::lock_guard lock(mutex_);
        fetches.swap(fetches_);
    }
    for (std::thread& fetch : fetches) {
        fetch.join();
    }
}

asio::awaitable<setup::AssetMap> ManagedRuntimeSetup::ensureAssets(
    const setup::AssetLock::Hold& hold, setup::AssetProgress progress,
    setup::DownloadProgressObserver downloads) {
    // Not a coroutine: GCC 12 reads a coroutine's parameter captured by a lambda in its body from the
    // caller's frame, which is gone by then.
    using Signature = void(std::exception_ptr, setup::AssetMap);
    return asio::async_initiate<decltype(asio::use_awaitable), Signature>(
        [this, &hold, progress = std::move(progress),
         downloads = std::move(downloads)](auto handler) mutable {
            // The handler resumes the awaiting coroutine, which keeps `hold` alive until then.
            auto resume = std::make_shared<decltype(handler)>(std::move(handler));
            std::lock_guard lock(mutex_);
            fetches_.emplace_back(
                [&hold, progress = std::move(progress), downloads = std::move(downloads), resume] {
                    std::exception_ptr failure;
                    setup::AssetMap assets;
                    try {
                        setup::AssetRunSettings settings = setup::AssetRunSettings::fromEnvironment();
                        settings.onDownload = downloads;
                        assets = setup::Bootstrapper::ensureAssets(hold, progress, settings);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    auto executor = asio::get_associated_executor(*resume);
                    asio::post(executor, [resume, failure, assets = std::move(assets)]() mutable {
                        std::move (*resume)(failure, std::move(assets));
                    });
                });
        },
        asio::use_awaitable);
}

asio::awaitable<std::filesystem::path> ManagedRuntimeSetup::ensureVenv(const setup::AssetLock::Hold& hold,
                                                                       setup::AssetProgress progress) {
    // On a strand of the pool: the build's own asset check blocks its thread briefly.
    co_return co_await asio::co_spawn(
        asio::make_strand(executor_),
        setup::PythonSetup::ensureVenv(ProcessRunContext{spawner_, clock_}, hold, std::move(progress)),
        asio::use_awaitable);
}

std::variant<std::filesystem::path, setup::PythonSetupError> ManagedRuntimeSetup::checkPythonAvailable() {
    return setup::PythonSetup::checkPythonAvailable();
}

}  // namespace orvalen::app
