// RecommendedSetupProbes.h: what the Trust Console asks the system when it refreshes its
// recommended set-up. The recorder's start-up fills them in from the capture-permission
// preflight, the login item, the query-tool installer and the agent-skill installer
// (systemSetupProbes); tests give answers of their own. Each is called on the main thread and must
// return quickly (a small file or two, one preflight).
#pragma once

#include <Status/LoginItem.port.h>

#include <OrvalenFoundation/Environment.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace orvalen::console {

struct RecommendedSetupProbes {
    // Whether screen capture is allowed now. A preflight: it never asks the user.
    std::function<bool()> screenCaptureAllowed;
    // Whether the recorder starts when the user logs in.
    std::function<bool()> startsAtLogin;
    // Whether orvalen-query is found in a folder of the shell's search path.
    std::function<bool()> queryToolReachable;
    // The folder holding the query tool's link when the search path (PATH) lacks it, as a freshly
    // made ~/.local/bin until the next login; none otherwise.
    std::function<std::optional<std::filesystem::path>()> queryToolLinkOffSearchPath;
    // Where each coding agent's copy of the query tool's skill goes, in the agents' listing order.
    std::function<std::vector<std::filesystem::path>()> agentSkillPaths;
};

// The probes over this computer: capture access from the given preflight, start at login from the
// login item, the query tool's reachability and the skill paths by the installers' own rules
// (the PATH-folder setting, every agent target under the home folder), all read from
// `environment` at each call. The login item and the environment outlive the probes.
RecommendedSetupProbes systemSetupProbes(std::function<bool()> screenCaptureAllowed,
                                         const status::LoginItem& loginItem,
                                         const Environment& environment = processEnvironment());

}  // namespace orvalen::console
