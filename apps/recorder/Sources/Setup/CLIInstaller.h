// CLIInstaller.h: puts the query tool within reach of a terminal and of coding agents, in two
// layers. Layer 0 copies the orvalen-query that sits beside the recorder's executable (the
// installed layout and the build tree both keep the two programs in one bin/ folder) to
// ~/.orvalen/bin/orvalen-query; layer 1 links that copy into the first folder of the PATH-folder
// list that exists (a missing one inside the home folder is made: the user's own executables
// folder) and is writable, or else gives the one-line sudo command that would. It also
// says whether the copy still equals the tool beside the recorder (SHA-256), and repairs both.
//
// The PATH-folder list is the setting ORVALEN_PATH_FOLDERS: absolute folders separated by ":", a
// leading "~" standing for the home folder; default "~/.local/bin:/usr/local/bin".
// isReachableInShell() reads the same setting.
//
// No state: everything comes from the file system and the environment at the call. Any thread;
// nothing throws, every outcome is a value. Logs "[CLIInstaller] …".
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::setup {

struct CLISyncStatus {
    enum class Kind {
        inSync,            // both files exist and their digests are equal
        outOfSync,         // the digests differ, or a file could not be read
        missingInstalled,  // a source was found, but no file at the layer-0 path
        missingBundled,    // no source tool was found
    };
    Kind kind = Kind::missingBundled;
    // outOfSync only: 64 lowercase hexadecimal digits each, or "error" for a file that cannot be read.
    std::string bundledSHA;
    std::string installedSHA;

    static CLISyncStatus inSync() { return {Kind::inSync, "", ""}; }
    static CLISyncStatus outOfSync(std::string bundledSHA, std::string installedSHA) {
        return {Kind::outOfSync, std::move(bundledSHA), std::move(installedSHA)};
    }
    static CLISyncStatus missingInstalled() { return {Kind::missingInstalled, "", ""}; }
    static CLISyncStatus missingBundled() { return {Kind::missingBundled, "", ""}; }
    friend bool operator==(const CLISyncStatus&, const CLISyncStatus&) = default;
};

struct CLIInstaller {
    struct Layer0Result {
        enum class Kind { copied, failed };
        Kind kind = Kind::failed;
        std::string path;    // copied: the layer-0 copy
        std::string reason;  // failed
        friend bool operator==(const Layer0Result&, const Layer0Result&) = default;
    };
    struct Layer1Result {
        enum class Kind { linked, needsSudo, skipped };
        Kind kind = Kind::skipped;
        std::string path;      // linked: the link, "<PATH folder>/orvalen-query"
        std::string oneLiner;  // needsSudo
        std::string reason;    // skipped
        friend bool operator==(const Layer1Result&, const Layer1Result&) = default;
    };
    struct RepairResult {
        enum class Kind { repaired, partiallyRepaired, failed };
        Kind kind = Kind::failed;
        std::string linkPath;     // repaired
        std::string localPath;    // partiallyRepaired: the layer-0 copy
        std::string sudoCommand;  // partiallyRepaired: the one-liner
        std::string reason;       // failed
        friend bool operator==(const RepairResult&, const RepairResult&) = default;
    };

    // The tool to install: "orvalen-query" in the executable's folder when something exists there,
    // else ORVALEN_CLI_PATH when set, non-empty and something exists there, else none.
    static std::optional<std::filesystem::path> resolveSourceBinaryURL(
        const std::optional<std::filesystem::path>& executableFolder, const Environment& environment);

    // ~/.orvalen/bin/orvalen-query. Throws HomeFolderError without a home folder.
    static std::filesystem::path layer0Path(const Environment& environment);

    // Copies the tool to the layer-0 path: a temporary file beside it takes its place, so a failed
    // copy leaves the earlier one, and a source that is the layer-0 copy itself is left as it is.
    static Layer0Result installLayer0(const std::filesystem::path& executableFolder,
                                      const Environment& environment = processEnvironment());
    // Links the layer-0 copy into the first PATH folder that exists, once a missing one inside the
    // home folder has been made, and is writable, or returns the
    // one-liner for the user to run: it names the first folder of the list that exists, else the
    // last one (by default /usr/local/bin).
    static Layer1Result installToPath(const Environment& environment = processEnvironment());
    // True when "orvalen-query" is found (links followed) in a folder of the PATH-folder list.
    static bool isReachableInShell(const Environment& environment = processEnvironment());
    // The folder of the PATH-folder list that holds "orvalen-query" when that folder is not on the
    // search path (PATH) yet, as with ~/.local/bin made by the installer after the user logged in:
    // a shell started now does not find the tool. None when no folder holds it or PATH has it.
    static std::optional<std::filesystem::path> linkFolderOffSearchPath(
        const Environment& environment = processEnvironment());
    static CLISyncStatus checkCLISync(const std::filesystem::path& executableFolder,
                                      const Environment& environment = processEnvironment());
    // The comparison itself.
    static CLISyncStatus checkCLISync(const std::filesystem::path& bundled,
                                      const std::filesystem::path& installedPath);
    // Layer 0, then layer 1.
    static RepairResult repairCLI(const std::filesystem::path& executableFolder,
                                  const Environment& environment = processEnvironment());

    // The PATH-folder list, in order: absolute folders only; entries that are empty, relative or
    // need a home folder that cannot be found are left out.
    static std::vector<std::filesystem::path> pathFolders(const Environment& environment);
    // sudo mkdir -p "F" && sudo ln -sf "L" "F/orvalen-query", with \, ", $ and ` escaped inside the
    // double quotes, so that no path can make the shell run anything else.
    static std::string sudoOneLiner(const std::filesystem::path& folder,
                                    const std::filesystem::path& layer0Copy);
};

}  // namespace orvalen::setup
