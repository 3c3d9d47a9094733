#include "AgentsPagePresenter.h"

#include <Setup/AgentSkillInstaller.h>

#include <OrvalenFoundation/HomeFolder.h>

#include <exception>

namespace orvalen::consolepages {

namespace {

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return text;
    }
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

AgentsPagePresenter::AgentsPagePresenter(const Environment& environment, std::filesystem::path resources)
    : environment_(environment), resources_(std::move(resources)) {}

void AgentsPagePresenter::refreshStates() {
    for (setup::AgentTarget target : setup::AgentTarget::allCases) {
        bool installed = false;
        try {
            installed = setup::AgentSkillInstaller::isInstalled(target, environment_);
        } catch (const std::exception&) {
            // No home folder: nothing can be installed there.
        }
        installStates_[target] = installed;
    }
}

void AgentsPagePresenter::install(setup::AgentTarget target) {
    try {
        setup::AgentSkillInstaller::install(target, environment_, resources_);
    } catch (const std::exception& error) {
        installError_ = error.what();
        return;
    }
    refreshStates();
}

bool AgentsPagePresenter::isInstalled(setup::AgentTarget target) const {
    const auto found = installStates_.find(target);
    return found != installStates_.end() && found->second;
}

bool AgentsPagePresenter::showsEmptyState() const {
    for (const auto& [target, installed] : installStates_) {
        if (installed) {
            return false;
        }
    }
    return true;
}

std::string AgentsPagePresenter::badgeLabel(setup::AgentTarget target) const {
    return isInstalled(target) ? "Installed" : "Not installed";
}

std::string AgentsPagePresenter::installButtonTitle(setup::AgentTarget target) const {
    return isInstalled(target) ? "Reinstall" : "Install";
}

std::string AgentsPagePresenter::rowName(setup::AgentTarget target) {
    const std::vector<std::string> names = target.agentNames();
    return names.empty() ? std::string() : names.front();
}

std::string AgentsPagePresenter::rowFolder(setup::AgentTarget target) const {
    try {
        const std::string folder = target.installPath(environment_).parent_path().string();
        return replacedAll(folder, resolveHomeFolder(environment_).string(), "~");
    } catch (const std::exception&) {
        return std::string();  // no home folder: there is no folder to name
    }
}

}  // namespace orvalen::consolepages
