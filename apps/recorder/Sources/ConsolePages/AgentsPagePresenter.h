// AgentsPagePresenter.h: what the Agents page shows and does, without widgets: which coding agents
// have the query tool's skill file, and installing it for one through AgentSkillInstaller. The
// skill files are the only record; the page keeps nothing between showings.
//
// Made anew each time the page is shown, empty until refreshStates() (the page calls it as it
// comes on screen). Main thread; an install copies one small file synchronously.
#pragma once

#include <Setup/AgentTarget.h>

#include <OrvalenFoundation/Environment.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvalen::consolepages {

class AgentsPagePresenter {
public:
    // The list under the primary card (claudeShared, shown as Claude Code and Cursor).
    static constexpr std::array<setup::AgentTarget, 4> kListedTargets{
        setup::AgentTarget::opencode, setup::AgentTarget::gemini, setup::AgentTarget::codex,
        setup::AgentTarget::goose};

    // The environment and the resource folder outlive the presenter.
    AgentsPagePresenter(const Environment& environment, std::filesystem::path resources);

    // Whether a file is at each target's install path now; a path that cannot be read (no home
    // folder, no permission) counts as not installed.
    void refreshStates();
    // Installs or reinstalls the skill for the target, then refreshes every state. A failure
    // leaves the states as they were and keeps its readable description in installError().
    void install(setup::AgentTarget target);

    bool isInstalled(setup::AgentTarget target) const;
    // True while no target is known to be installed, so also before the first refresh.
    bool showsEmptyState() const;
    // The message of the "Installation Failed" alert, while it is open.
    const std::optional<std::string>& installError() const { return installError_; }
    void dismissInstallError() { installError_.reset(); }

    // "Installed" / "Not installed".
    std::string badgeLabel(setup::AgentTarget target) const;
    // "Reinstall" / "Install".
    std::string installButtonTitle(setup::AgentTarget target) const;
    // A list row's first line: the target's first agent name ("" when it has none).
    static std::string rowName(setup::AgentTarget target);
    // A list row's second line: the skill's folder, every occurrence of the home folder's path
    // written "~" (~/.config/opencode/skill/orvalen-query).
    std::string rowFolder(setup::AgentTarget target) const;

private:
    const Environment& environment_;
    std::filesystem::path resources_;
    std::unordered_map<setup::AgentTarget, bool> installStates_;
    std::optional<std::string> installError_;
};

}  // namespace orvalen::consolepages
