// ApplicationVersion.h: the version line at the foot of the console's sidebar, "v1.4.0 (123)": the
// release version and the build. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

namespace orvalen::console {

// "v<version> (<build>)" when both are given and not empty and the version is not "0.0" (a build
// nobody versioned); otherwise none, and the sidebar shows no version and no divider above it.
std::optional<std::string> applicationVersionText(const std::optional<std::string>& version,
                                                  const std::optional<std::string>& build);

// This recorder's: its release version and the commit it was built from (a build outside a git
// checkout has no build number).
std::optional<std::string> thisBuildVersionText();

}  // namespace orvalen::console
