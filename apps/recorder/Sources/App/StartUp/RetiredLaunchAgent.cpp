#include "RetiredLaunchAgent.h"

#include <Foundation/Log.h>
#include <Foundation/SettingsTable.h>
#include <Setup/PythonSetupError.h>

#include <OrvalenFoundation/HomeFolder.h>

#include <string>
#include <system_error>
#include <vector>

namespace orvalen::app {

namespace {

// Whether something is at the path, a dangling link included.
bool isPresent(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found &&
           !error;
}

// Built outside the coroutine: GCC 12 rejects a braced list of string literals inside one.
std::vector<std::string> systemctlArguments() {
    return {"--user", "disable", "--now", RetiredLaunchAgent::kUnitName};
}

}  // namespace

std::filesystem::path RetiredLaunchAgent::unitPath(const Environment& environment) {
    return userConfigFolder(environment) / "systemd" / "user" / kUnitName;
}

std::filesystem::path RetiredLaunchAgent::autostartEntryPath(const Environment& environment) {
    return userConfigFolder(environment) / "autostart" / kAutostartEntryName;
}

asio::awaitable<void> RetiredLaunchAgent::retire(ProcessRunContext context, const Environment& environment) {
    std::filesystem::path unit;
    std::filesystem::path entry;
    try {
        unit = unitPath(environment);
        entry = autostartEntryPath(environment);
    } catch (const HomeFolderError&) {
        co_return;
    }
    const bool hasUnit = isPresent(unit);
    if (!hasUnit && !isPresent(entry)) {
        co_return;
    }
    log("[orvalen-recorder] Found the service of an older installation (com.orvalen.capture) — removing it");
    if (hasUnit) {
        const std::string systemctl = settings::readOrDefault(environment, settings::kSystemctlPath);
        try {
            co_await setup::PythonSetup::runProcess(context, systemctl, systemctlArguments(),
                                                    kSystemctlTimeout);
        } catch (const std::system_error& error) {
            if (error.code() == asio::error::operation_aborted) {
                throw;  // the start-up itself is being cancelled
            }
            log(std::string("[orvalen-recorder] systemctl could not be started to stop it: ") + error.what());
        } catch (const setup::PythonSetupError&) {
            // Timed out; the runner has logged it and ended the tool. The files go all the same.
        }
        std::error_code ignored;
        std::filesystem::remove(unit, ignored);
    }
    std::error_code ignored;
    std::filesystem::remove(entry, ignored);
    log("[orvalen-recorder] The older installation's service is removed");
}

}  // namespace orvalen::app
