#include "HomeFolder.h"

namespace orvalen {

std::filesystem::path resolveHomeFolder(const Environment& environment) {
    if (auto home = environment.get("HOME"); home && !home->empty()) {
        return *home;
    }
    if (auto home = environment.passwordDatabaseHome()) {
        return *home;
    }
    throw HomeFolderError("Cannot resolve the home folder: HOME is not set and the user has no home folder");
}

std::filesystem::path orvalenDataFolder(const Environment& environment) {
    return resolveHomeFolder(environment) / ".orvalen";
}

std::filesystem::path userConfigFolder(const Environment& environment) {
    // A relative or empty value is invalid under the rules and is ignored, not resolved against
    // whatever the current folder happens to be.
    if (const auto configHome = environment.get("XDG_CONFIG_HOME");
        configHome && std::filesystem::path(*configHome).is_absolute()) {
        return *configHome;
    }
    return resolveHomeFolder(environment) / ".config";
}

std::filesystem::path expandTilde(const std::string& path, const Environment& environment) {
    if (path == "~") {
        return resolveHomeFolder(environment);
    }
    if (path.starts_with("~/")) {
        return resolveHomeFolder(environment) / path.substr(2);
    }
    return path;
}

}  // namespace orvalen
