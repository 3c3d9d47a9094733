// ResourceFolder.h: where the recorder's resources (migrations, bridge script, manifest, skill) live:
// <folder of the executable>/../share/orvalen. The build stages the same layout in the build tree,
// so the programs, the tests and an installed copy all find them the same way.
#pragma once

#include <filesystem>

namespace orvalen {

// For the running executable (/proc/self/exe).
std::filesystem::path resourceFolder();

// For a given executable path.
std::filesystem::path resourceFolderFor(const std::filesystem::path& executable);

// The running executable's own path.
std::filesystem::path executablePath();

}  // namespace orvalen
