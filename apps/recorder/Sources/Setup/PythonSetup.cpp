// PythonSetup.cpp: where the managed environment and the standalone interpreter live, and the
// settings the recorder builds the environment with.
#include "PythonSetup.h"

#include "ElfLinkEditor.patchelf.adapter.h"
#include "MlxOpenBlasRelink.h"

#include <OrvalenFoundation/HomeFolder.h>

#include <system_error>

namespace orvalen::setup {

std::filesystem::path PythonSetup::venvPythonPath(const Environment& environment) {
    return venvFolder(environment) / "bin" / "python3";
}

std::filesystem::path PythonSetup::venvFolder(const Environment& environment) {
    return orvalenDataFolder(environment) / "venv";
}

ManagedVenvSettings ManagedVenvSettings::fromEnvironment(const Environment& environment) {
    ManagedVenvSettings settings;
    settings.venvPath = PythonSetup::venvFolder(environment);
    settings.fetchAssets = [assets = AssetRunSettings::fromEnvironment(environment)](
                               const AssetLock::Hold& hold, const AssetProgress& progress) {
        return Bootstrapper::ensureAssets(hold, progress, assets);
    };
    settings.openBlasFolder = defaultOpenBlasFolder();
    settings.patchelf = kDefaultPatchelfPath;
    return settings;
}

std::variant<std::filesystem::path, PythonSetupError> PythonSetup::checkPythonAvailable(
    const Environment& environment, const std::vector<std::filesystem::path>& systemFolders) {
    // The "python-standalone" asset's folder, in its manifest category "runtime".
    const auto python = orvalenDataFolder(environment) / "assets" / "runtime" / "python-standalone" /
                        "python" / "bin" / "python3";
    std::error_code ignored;
    if (std::filesystem::exists(python, ignored)) {
        return python;
    }
    if (std::optional<std::filesystem::path> system = findSystemPython(systemFolders)) {
        return *system;
    }
    return PythonSetupError::pythonNotFound();
}

}  // namespace orvalen::setup
