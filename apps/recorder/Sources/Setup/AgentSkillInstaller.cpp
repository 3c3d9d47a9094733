// AgentSkillInstaller.cpp: installing and refreshing the agents' skill files.
#include "AgentSkillInstaller.h"

#include <Foundation/Log.h>
#include <Foundation/SettingsTable.h>
#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/PathExists.h>

#include <system_error>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;

}  // namespace

AgentSkillError AgentSkillError::skillFileNotFound() {
    return AgentSkillError(Case::skillFileNotFound,
                           "SKILL.md was found neither in the recorder's share/orvalen/skills nor at "
                           "ORVALEN_SKILL_PATH. Build Orvalen again (scripts/build) to include it.");
}

std::optional<fs::path> AgentSkillInstaller::resolveSkillFile(const Environment& environment,
                                                              const fs::path& resources) {
    const fs::path shipped = resources / "skills" / "SKILL.md";
    std::error_code error;
    if (fs::is_regular_file(shipped, error)) {
        return shipped;
    }
    if (const auto configured = settings::read(environment, settings::kSkillPath);
        configured && !configured->empty()) {
        if (pathExists(*configured)) {
            return fs::path(*configured);
        }
    }
    return std::nullopt;
}

void AgentSkillInstaller::install(AgentTarget target, const Environment& environment,
                                  const fs::path& resources) {
    const auto skill = resolveSkillFile(environment, resources);
    if (!skill) {
        throw AgentSkillError::skillFileNotFound();
    }
    const fs::path destination = target.installPath(environment);
    fs::create_directories(destination.parent_path());
    // A folder in the skill's place cannot be renamed over; anything else is replaced by the copy.
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(destination, error))) {
        fs::remove_all(destination);
    }
    copyFileAtomically(*skill, destination);
    log("[AgentSkillInstaller] Installed " + target.rawValue() + " → " + fs::absolute(destination).string());
}

bool AgentSkillInstaller::isInstalled(AgentTarget target, const Environment& environment) {
    try {
        return pathExists(target.installPath(environment));
    } catch (const HomeFolderError&) {
        return false;
    }
}

void AgentSkillInstaller::updateAllInstalled(const Environment& environment, const fs::path& resources) {
    for (const AgentTarget target : AgentTarget::allCases) {
        if (!isInstalled(target, environment)) {
            continue;
        }
        try {
            install(target, environment, resources);
        } catch (const std::exception& error) {
            log("[AgentSkillInstaller] Failed to update " + target.rawValue() + ": " + error.what());
        }
    }
}

}  // namespace orvalen::setup
