// BridgeSocketPath.cpp: see BridgeSocketPath.h. The bridge script applies the same folder rule to
// its own default, for a bridge started by hand.
#include "BridgeSocketPath.h"

#include <Foundation/SettingsTable.h>

#include <OrvalenFoundation/HomeFolder.h>

#include <filesystem>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvalen::bridge {

namespace {

// An absolute path to a folder of this user that no other user can write: nobody else can put a
// file at the socket's name or replace the folder's entries.
bool isPrivateRuntimeFolder(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') {
        return false;
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::size_t maxSocketPathLength() {
    return sizeof(sockaddr_un::sun_path) - 1;
}

std::string bridgeSocketPath(const Environment& environment) {
    if (auto configured = settings::read(environment, settings::kMlxRecorderSocket)) {
        return *configured;
    }
    if (const auto runtime = environment.get("XDG_RUNTIME_DIR");
        runtime && isPrivateRuntimeFolder(*runtime)) {
        const std::string path = (std::filesystem::path(*runtime) / kBridgeSocketFileName).string();
        if (!socketPathProblem(path)) {
            return path;
        }
    }
    return (orvalenDataFolder(environment) / kBridgeSocketFileName).string();
}

std::optional<std::string> socketPathProblem(const std::string& path) {
    if (path.empty()) {
        return "socket path is empty";
    }
    if (path.size() > maxSocketPathLength()) {
        return "socket path is too long for a Unix socket address (" + std::to_string(path.size()) +
               " bytes, at most " + std::to_string(maxSocketPathLength()) + "): " + path;
    }
    return std::nullopt;
}

}  // namespace orvalen::bridge
