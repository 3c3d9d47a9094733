// ApplicationVersion.cpp: see ApplicationVersion.h.
#include "ApplicationVersion.h"

#include <OrvalenFoundation/BuildStamp.h>

#include <string_view>

namespace orvalen::console {

std::optional<std::string> applicationVersionText(const std::optional<std::string>& version,
                                                  const std::optional<std::string>& build) {
    if (!version || !build || version->empty() || build->empty() || *version == "0.0") {
        return std::nullopt;
    }
    return "v" + *version + " (" + *build + ")";
}

std::optional<std::string> thisBuildVersionText() {
    const std::string_view commit = buildCommit();
    return applicationVersionText(std::string(buildVersion()),
                                  commit == "unknown" ? std::nullopt : std::optional<std::string>(commit));
}

}  // namespace orvalen::console
