// RecommendedSetupProbes.cpp: see RecommendedSetupProbes.h.
#include "RecommendedSetupProbes.h"

#include <Setup/AgentTarget.h>
#include <Setup/CLIInstaller.h>

#include <utility>

namespace orvalen::console {

RecommendedSetupProbes systemSetupProbes(std::function<bool()> screenCaptureAllowed,
                                         const status::LoginItem& loginItem, const Environment& environment) {
    return RecommendedSetupProbes{
        std::move(screenCaptureAllowed),
        [&loginItem] { return loginItem.isEnabled(); },
        [&environment] { return setup::CLIInstaller::isReachableInShell(environment); },
        [&environment] { return setup::CLIInstaller::linkFolderOffSearchPath(environment); },
        // Without a home folder installPath() throws, which the view model counts as "none installed".
        [&environment] {
            std::vector<std::filesystem::path> paths;
            for (const setup::AgentTarget target : setup::AgentTarget::allCases) {
                paths.push_back(target.installPath(environment));
            }
            return paths;
        },
    };
}

}  // namespace orvalen::console
