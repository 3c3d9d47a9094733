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

namespace {

// A relative or empty value is invalid under the rules and is ignored, not resolved against
// whatever the current folder happens to be.
std::filesystem::path baseDirectory(const Environment& environment, const char* variable,
                                    const std::filesystem::path& underHome) {
    if (const auto value = environment.get(variable); value && std::filesystem::path(*value).is_absolute()) {
        return *value;
    }
    return resolveHomeFolder(environment) / underHome;
}

}  // namespace

std::filesystem::path userConfigFolder(const Environment& environment) {
    return baseDirectory(environment, "XDG_CONFIG_HOME", ".config");
}

std::filesystem::path userDataFolder(const Environment& environment) {
    return baseDirectory(environment, "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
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
