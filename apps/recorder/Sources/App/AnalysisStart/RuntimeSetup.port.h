// RuntimeSetup.port.h: what the start-up's asset task needs to make analysis possible: the runtime
// assets present on disk (models, the standalone Python, the wheelhouse) and the managed Python
// environment the model bridge runs in. ManagedRuntimeSetup does it for real (Setup/'s asset fetch
// and ensureVenv); tests use a fake that answers when the test says.
//
// Both long calls are awaited on the main actor and do their work elsewhere, so the main actor stays
// free while assets download. The caller holds the asset lock for the whole run and passes its Hold;
// it outlives the call. Progress texts and download reports may arrive on any thread. The Python
// check is a few file checks, made on the caller's thread.
#pragma once

#include <Setup/AssetLock.h>
#include <Setup/Bootstrapper.h>
#include <Setup/DownloadProgress.h>
#include <Setup/ModelAssetPaths.h>
#include <Setup/PythonSetupError.h>

#include <asio.hpp>

#include <filesystem>
#include <variant>

namespace orvalen::app {

class RuntimeSetup {
public:
    virtual ~RuntimeSetup() = default;

    // Asset id -> folder of every asset present. `downloads` hears how each download goes (it may
    // be empty). Throws what Bootstrapper::ensureAssets throws.
    virtual asio::awaitable<setup::AssetMap> ensureAssets(const setup::AssetLock::Hold& hold,
                                                          setup::AssetProgress progress,
                                                          setup::DownloadProgressObserver downloads) = 0;
    // The managed environment's interpreter. Throws what PythonSetup::ensureVenv throws.
    virtual asio::awaitable<std::filesystem::path> ensureVenv(const setup::AssetLock::Hold& hold,
                                                              setup::AssetProgress progress) = 0;
    // A Python the environment can be built again with, or pythonNotFound (returned): what
    // PythonSetup::checkPythonAvailable answers.
    virtual std::variant<std::filesystem::path, setup::PythonSetupError> checkPythonAvailable() = 0;
};

}  // namespace orvalen::app
