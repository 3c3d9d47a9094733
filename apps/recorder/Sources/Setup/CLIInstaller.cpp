// CLIInstaller.cpp: the query tool's two layers, its sync check and its repair.
#include "CLIInstaller.h"

#include <Foundation/Log.h>
#include <Foundation/SettingsTable.h>
#include <Foundation/Sha256.h>
#include <OrvalenFoundation/AtomicFile.h>
#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/PathExists.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToolName = "orvalen-query";
// Named by the one-liner when no folder of the list exists and the list names none to fall back on.
constexpr const char* kFallbackPathFolder = "/usr/local/bin";
constexpr const char* kNoSourceReason =
    "orvalen-query was found neither beside the recorder nor at ORVALEN_CLI_PATH";

bool isSymbolicLink(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

bool isWritable(const fs::path& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

std::string digestText(const fs::path& path) {
    return sha256HexOfFile(path).value_or("error");
}

// Inside double quotes the shell still gives \, ", $ and ` their meaning; escaped, a path stays a path.
std::string doubleQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// A missing folder of the list inside the user's home (their own executables folder, by default
// ~/.local/bin) is made: linking there reaches this user only, which is the point, while a folder
// outside it (/usr/local/bin) serves every user and is used only when it is there and writable.
void makeOwnPathFolder(const fs::path& folder, const Environment& environment) {
    std::error_code error;
    if (pathExists(folder)) {
        return;
    }
    fs::path home;
    try {
        home = resolveHomeFolder(environment).lexically_normal();
    } catch (const HomeFolderError&) {
        return;
    }
    const fs::path relative = folder.lexically_normal().lexically_relative(home);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") {
        return;
    }
    if (fs::create_directories(folder, error)) {
        log("[CLIInstaller] Created " + folder.string());
    }
}

CLIInstaller::Layer0Result layer0Failed(const std::string& reason) {
    log("[CLIInstaller] Layer 0 skipped: " + reason);
    return {CLIInstaller::Layer0Result::Kind::failed, "", reason};
}

CLIInstaller::Layer1Result layer1Skipped(const std::string& reason) {
    log("[CLIInstaller] Layer 1 skipped: " + reason);
    return {CLIInstaller::Layer1Result::Kind::skipped, "", "", reason};
}

}  // namespace

std::optional<fs::path> CLIInstaller::resolveSourceBinaryURL(const std::optional<fs::path>& executableFolder,
                                                             const Environment& environment) {
    if (executableFolder) {
        const fs::path besideTheRecorder = *executableFolder / kToolName;
        if (pathExists(besideTheRecorder)) {
            return besideTheRecorder;
        }
    }
    if (const auto configured = settings::read(environment, settings::kCLIPath);
        configured && !configured->empty()) {
        if (pathExists(*configured)) {
            return fs::path(*configured);
        }
    }
    return std::nullopt;
}

fs::path CLIInstaller::layer0Path(const Environment& environment) {
    return orvalenDataFolder(environment) / "bin" / kToolName;
}

CLIInstaller::Layer0Result CLIInstaller::installLayer0(const fs::path& executableFolder,
                                                       const Environment& environment) {
    const auto source = resolveSourceBinaryURL(executableFolder, environment);
    if (!source) {
        return layer0Failed(kNoSourceReason);
    }
    fs::path target;
    try {
        target = layer0Path(environment);
    } catch (const HomeFolderError& error) {
        return layer0Failed(std::string("Failed to create ~/.orvalen/bin/: ") + error.what());
    }
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) {
        return layer0Failed("Failed to create ~/.orvalen/bin/: " + error.message());
    }
    // A folder in the tool's place cannot be renamed over; anything else is replaced by the copy.
    if (fs::is_directory(fs::symlink_status(target, error))) {
        fs::remove_all(target, error);
    }
    try {
        copyFileAtomically(*source, target);
    } catch (const AtomicWriteError& failure) {
        return layer0Failed(std::string("copyItem failed: ") + failure.what());
    }
    log("[CLIInstaller] Layer 0: copied to " + target.string());
    return {Layer0Result::Kind::copied, target.string(), ""};
}

CLIInstaller::Layer1Result CLIInstaller::installToPath(const Environment& environment) {
    fs::path copy;
    try {
        copy = layer0Path(environment);
    } catch (const HomeFolderError& error) {
        return layer1Skipped(std::string("Layer 0 binary not found: ") + error.what());
    }
    if (!pathExists(copy)) {
        return layer1Skipped("Layer 0 binary not found at " + copy.string() + " — launch app first");
    }
    const auto folders = pathFolders(environment);
    for (const auto& folder : folders) {
        makeOwnPathFolder(folder, environment);
        if (!pathExists(folder) || !isWritable(folder)) {
            continue;
        }
        const fs::path link = folder / kToolName;
        std::error_code error;
        if (pathExists(link) || isSymbolicLink(link)) {
            fs::remove(link, error);  // a failure shows when the link cannot be made
        }
        fs::create_symlink(copy, link, error);
        if (!error) {
            log("[CLIInstaller] Layer 1: " + link.string() + " → " + copy.string());
            return {Layer1Result::Kind::linked, link.string(), "", ""};
        }
        log("[CLIInstaller] Layer 1 failed at " + folder.string() + ": " + error.message());
    }
    fs::path named = folders.empty() ? fs::path(kFallbackPathFolder) : folders.back();
    for (const auto& folder : folders) {
        if (pathExists(folder)) {
            named = folder;
            break;
        }
    }
    const std::string oneLiner = sudoOneLiner(named, copy);
    log("[CLIInstaller] Layer 1: no writable PATH dir found. One-liner: " + oneLiner);
    return {Layer1Result::Kind::needsSudo, "", oneLiner, ""};
}

bool CLIInstaller::isReachableInShell(const Environment& environment) {
    for (const auto& folder : pathFolders(environment)) {
        if (pathExists(folder / kToolName)) {
            return true;
        }
    }
    return false;
}

std::optional<fs::path> CLIInstaller::linkFolderOffSearchPath(const Environment& environment) {
    std::vector<fs::path> searchPath;
    const std::string variable = environment.get("PATH").value_or("");
    for (std::size_t start = 0; start <= variable.size();) {
        const std::size_t end = std::min(variable.find(':', start), variable.size());
        if (end > start) {
            searchPath.emplace_back(variable.substr(start, end - start));
        }
        start = end + 1;
    }
    // Folders compared as the file system sees them: a PATH entry may name one through a link.
    const auto onSearchPath = [&searchPath](const fs::path& folder) {
        for (const fs::path& entry : searchPath) {
            std::error_code error;
            if (fs::equivalent(entry, folder, error) ||
                entry.lexically_normal() == folder.lexically_normal()) {
                return true;
            }
        }
        return false;
    };
    std::optional<fs::path> offPath;
    for (const auto& folder : pathFolders(environment)) {
        if (!pathExists(folder / kToolName)) {
            continue;
        }
        if (onSearchPath(folder)) {
            return std::nullopt;  // a shell finds this one
        }
        if (!offPath) {
            offPath = folder;
        }
    }
    return offPath;
}

CLISyncStatus CLIInstaller::checkCLISync(const fs::path& executableFolder, const Environment& environment) {
    const auto source = resolveSourceBinaryURL(executableFolder, environment);
    if (!source) {
        return CLISyncStatus::missingBundled();
    }
    try {
        return checkCLISync(*source, layer0Path(environment));
    } catch (const HomeFolderError&) {
        return CLISyncStatus::missingInstalled();
    }
}

CLISyncStatus CLIInstaller::checkCLISync(const fs::path& bundled, const fs::path& installedPath) {
    if (!pathExists(installedPath)) {
        return CLISyncStatus::missingInstalled();
    }
    const std::string bundledSHA = digestText(bundled);
    const std::string installedSHA = digestText(installedPath);
    if (bundledSHA != "error" && bundledSHA == installedSHA) {
        return CLISyncStatus::inSync();
    }
    return CLISyncStatus::outOfSync(bundledSHA, installedSHA);
}

CLIInstaller::RepairResult CLIInstaller::repairCLI(const fs::path& executableFolder,
                                                   const Environment& environment) {
    const auto layer0 = installLayer0(executableFolder, environment);
    if (layer0.kind == Layer0Result::Kind::failed) {
        return {RepairResult::Kind::failed, "", "", "", layer0.reason};
    }
    const auto layer1 = installToPath(environment);
    switch (layer1.kind) {
        case Layer1Result::Kind::linked:
            return {RepairResult::Kind::repaired, layer1.path, "", "", ""};
        case Layer1Result::Kind::needsSudo:
            return {RepairResult::Kind::partiallyRepaired, "", layer0.path, layer1.oneLiner, ""};
        case Layer1Result::Kind::skipped:
            break;
    }
    return {RepairResult::Kind::failed, "", "", "", layer1.reason};
}

std::vector<fs::path> CLIInstaller::pathFolders(const Environment& environment) {
    std::string setting = settings::read(environment, settings::kPathFolders).value_or("");
    if (setting.find_first_not_of(" \t") == std::string::npos) {
        setting = settings::kPathFolders.defaultValue;
    }
    std::vector<fs::path> folders;
    std::size_t start = 0;
    while (start <= setting.size()) {
        const std::size_t end = std::min(setting.find(':', start), setting.size());
        const std::string entry = setting.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) {
            continue;
        }
        try {
            const fs::path folder = expandTilde(entry, environment);
            if (folder.is_absolute()) {
                folders.push_back(folder);
            }
        } catch (const HomeFolderError&) {
            // "~" without a home folder names no folder
        }
    }
    return folders;
}

std::string CLIInstaller::sudoOneLiner(const fs::path& folder, const fs::path& layer0Copy) {
    return "sudo mkdir -p " + doubleQuoted(folder.string()) + " && sudo ln -sf " +
           doubleQuoted(layer0Copy.string()) + " " + doubleQuoted((folder / kToolName).string());
}

}  // namespace orvalen::setup
