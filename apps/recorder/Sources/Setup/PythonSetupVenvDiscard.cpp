// PythonSetupVenvDiscard.cpp: PythonSetup::discardManagedVenv, which clears the way for a new
// environment. A folder that cannot be removed (a file the user cannot delete, an immutable flag)
// is moved aside instead, so the recorder can still build a working environment beside it.
#include "PythonSetup.h"

#include <Foundation/Log.h>
#include <Foundation/Uuid.h>

#include <system_error>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;

// A dangling link or an unreadable entry counts as something to discard.
bool somethingExistsAt(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    return status.type() != fs::file_type::not_found;
}

}  // namespace

bool PythonSetup::discardManagedVenv(const AssetLock::Hold& hold, const std::string& reason,
                                     const fs::path& venvPath) {
    hold.require("Discarding the managed Python environment");
    if (!somethingExistsAt(venvPath)) {
        log("[PythonSetup] Venv does not exist at " + venvPath.string() +
            " — nothing to discard (reason: " + reason + ").");
        return false;
    }
    log("[PythonSetup] Discarding venv at " + venvPath.string() + " (reason: " + reason + ")...");
    std::string removeError;
    try {
        fs::remove_all(venvPath);
        log("[PythonSetup] Venv removed successfully (reason: " + reason + ").");
        return true;
    } catch (const fs::filesystem_error& error) {
        removeError = error.what();
    }
    log("[PythonSetup] Remove failed (reason: " + reason + "): " + removeError + ". Trying move aside...");
    const fs::path brokenPath = venvPath.string() + ".broken." + makeUuid();
    try {
        fs::rename(venvPath, brokenPath);
    } catch (const fs::filesystem_error& error) {
        throw PythonSetupError::venvRemovalFailed("remove failed: " + removeError +
                                                  "; move failed: " + error.what());
    }
    log("[PythonSetup] Venv moved aside to " + brokenPath.string() + " (reason: " + reason + ").");
    return true;
}

}  // namespace orvalen::setup
