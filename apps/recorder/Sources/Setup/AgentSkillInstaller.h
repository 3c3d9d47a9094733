// AgentSkillInstaller.h: copies the query tool's skill, skills/SKILL.md among the recorder's
// resources, into the skill folder of each coding agent the user chooses, and refreshes every copy
// already installed at each start, so that an updated recorder brings its updated skill along.
//
// No state: everything comes from the file system and the environment at the call. Any thread;
// two calls on one target at once end with one whole copy or the other. Logs
// "[AgentSkillInstaller] …".
#pragma once

#include <Setup/AgentTarget.h>

#include <OrvalenFoundation/Environment.h>
#include <OrvalenFoundation/ResourceFolder.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace orvalen::setup {

class AgentSkillError : public std::runtime_error {
public:
    enum class Case { skillFileNotFound };

    // "SKILL.md was found neither in the recorder's share/orvalen/skills nor at ORVALEN_SKILL_PATH. Build
    // Orvalen again (scripts/build) to include it."
    static AgentSkillError skillFileNotFound();

    Case errorCase() const { return case_; }
    friend bool operator==(const AgentSkillError& a, const AgentSkillError& b) { return a.case_ == b.case_; }

private:
    AgentSkillError(Case errorCase, const char* description)
        : std::runtime_error(description), case_(errorCase) {}
    Case case_;
};

struct AgentSkillInstaller {
    // <resources>/skills/SKILL.md when a file is there, else ORVALEN_SKILL_PATH when it is set,
    // non-empty and something exists there, else none.
    static std::optional<std::filesystem::path> resolveSkillFile(
        const Environment& environment = processEnvironment(),
        const std::filesystem::path& resources = resourceFolder());

    // Copies the skill to the target's installPath, creating the folders on the way. A temporary
    // file beside it takes its place: a failed copy leaves the earlier skill, and a source that is
    // the installed copy itself is left as it is. Throws AgentSkillError::skillFileNotFound,
    // HomeFolderError, or the file system's error (std::filesystem::filesystem_error,
    // AtomicWriteError).
    static void install(AgentTarget target, const Environment& environment = processEnvironment(),
                        const std::filesystem::path& resources = resourceFolder());

    // True when a file is at the target's installPath (links followed); the contents are not compared.
    static bool isInstalled(AgentTarget target, const Environment& environment = processEnvironment());

    // Installs again every target that isInstalled, in the order of allCases; logs a failure and
    // goes on with the next. Never throws; installs nothing new.
    static void updateAllInstalled(const Environment& environment = processEnvironment(),
                                   const std::filesystem::path& resources = resourceFolder());
};

}  // namespace orvalen::setup
