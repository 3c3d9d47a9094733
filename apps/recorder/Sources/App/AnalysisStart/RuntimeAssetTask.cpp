// RuntimeAssetTask.cpp: see RuntimeAssetTask.h.
#include "RuntimeAssetTask.h"

#include <App/AnalysisStart/ProgressOnMainActor.h>
#include <Foundation/CaughtFailure.h>
#include <Foundation/Log.h>
#include <OrvalenFoundation/JoinedText.h>
#include <Setup/BootstrapperError.h>
#include <Setup/HostFacts.h>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>

namespace orvalen::app {
namespace {

// The error's fully qualified type, as a reader of the log looks it up in the code.
std::string qualifiedTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

// "<description> (type: <type>, description: <description>)". Our errors carry no separate
// failure reason or recovery suggestion, so those parts never appear.
std::string describeFailureWithType(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return std::string(error.what()) + " (type: " + qualifiedTypeName(typeid(error)) +
               ", description: " + error.what() + ")";
    } catch (...) {
        return "unknown error (type: unknown, description: unknown error)";
    }
}

}  // namespace

// Whether the failure is the build's own lack of runtime files (the placeholder manifest).
bool isNoRuntimeFiles(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const setup::BootstrapperError& error) {
        return error.kind() == setup::BootstrapperError::Kind::noRuntimeFiles;
    } catch (...) {
        return false;
    }
}

std::string runtimeFilesMissingText(const std::exception_ptr& failure) {
    // The shipped manifest names a host that can never resolve: a build that scripts/run could not
    // give the files it makes (it was offline, or a source was down) has nothing to download.
    if (isNoRuntimeFiles(failure)) {
        return "This build has no runtime files to fetch: scripts/run could not make them (it could not "
               "reach their sources). Run scripts/run again when you are online.";
    }
    return "The runtime files could not be downloaded: " + describeFailure(failure);
}

void RuntimeAssetTask::start() {
    running_ = true;
    asio::co_spawn(components_.mainExecutor(), run(), LogUncaught{"[orvalen-recorder]"});
}

asio::awaitable<void> RuntimeAssetTask::run() {
    // Made here, on the main thread: the fetches call it from their own threads.
    const setup::AssetProgress progress =
        progressOnMainActor(components_.mainActor(), lifetime_.watch(),
                            [this](const std::string& message) { surfaces_.setSetupProgress(message); });
    std::exception_ptr failure;
    bool assetsResolved = false;
    try {
        // Held until both calls have ended, so that a repair never removes what this run fills.
        std::optional<setup::AssetLock::Hold> hold = components_.assetLock().tryAcquire();
        if (!hold) {
            throw setup::AssetLockError("the runtime set-up is already running");
        }
        const setup::AssetMap assets = co_await runtimeSetup_.ensureAssets(
            *hold, progress, downloadsOnMainActor(components_.mainActor(), lifetime_.watch(), surfaces_));
        log("[orvalen-recorder] Bootstrap assets resolved: " + joinedText(models_.remember(assets), ", "));
        assetsResolved = true;
        models_.choose(assets, setup::hostRamGB());
        const std::filesystem::path python = co_await runtimeSetup_.ensureVenv(*hold, progress);
        log("[orvalen-recorder] Python ready: " + python.string());
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<std::string> unavailableReason;
    if (failure && isNoRuntimeFiles(failure)) {
        // Not a failure of this start: what the build is. One plain line, at every start alike.
        log("[orvalen-recorder] This build has no runtime files (scripts/run could not make them), so "
            "Orvalen records without analysis. Run scripts/run again when you are online.");
    } else if (failure) {
        log("[orvalen-recorder] Bootstrap or Python setup failed: " + describeFailureWithType(failure));
        log("[orvalen-recorder] VLM analysis will not be available until assets are configured");
    }
    // A repair of Python cannot help files that never arrived: the surfaces name the download.
    if (failure && !assetsResolved) {
        unavailableReason = runtimeFilesMissingText(failure);
    }
    lifetime_.later(components_.mainActor(),
                    [this, succeeded = !failure, noRuntimeFiles = failure && isNoRuntimeFiles(failure),
                     unavailableReason = std::move(unavailableReason)] {
                        finish(succeeded, unavailableReason, noRuntimeFiles);
                    });
}

void RuntimeAssetTask::finish(bool succeeded, const std::optional<std::string>& analysisUnavailableReason,
                              bool buildHasNoRuntimeFiles) {
    running_ = false;
    surfaces_.setSetupProgress("");
    surfaces_.mirror().update([&](status::RecorderFacts& facts) {
        facts.runtime =
            succeeded ? status::RecorderFacts::Runtime::ready : status::RecorderFacts::Runtime::failed;
        facts.runtimeFilesMissing = analysisUnavailableReason;
        facts.buildHasNoRuntimeFiles = buildHasNoRuntimeFiles;
    });
    if (!succeeded) {
        return;  // capture goes on without analysis, and every surface says why
    }
    asio::co_spawn(components_.mainExecutor(), analysisStart_.restart(), LogUncaught{"[orvalen-recorder]"});
}

}  // namespace orvalen::app
