// StubWheelhouse.h: a wheelhouse as the "python-deps" runtime asset holds it (a wheels/ folder and a
// requirements.txt), made of tiny pure-Python wheels the test writes in place of the real packages:
// mlx, mlx_vlm and mlx_lm, each a package that only knows its version. pip installs it
// offline in a few seconds, and the environment it makes passes the managed environment's health
// check, so the recorder's own environment build runs exactly as with the real wheelhouse.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvalen::testing {

// The interpreter that writes the wheels (it needs only the standard library).
inline constexpr const char* kStubWheelWriterPython = "/usr/bin/python3";

// Writes <name>-<version>-py3-none-any.whl into `folder`: the package <name> with `__version__`, and
// the dist-info's METADATA, WHEEL and RECORD (with each file's digest, as pip checks them). Throws
// std::runtime_error when the writer fails.
void writeStubWheel(const std::filesystem::path& folder, const std::string& name, const std::string& version);

// Makes `folder` a wheelhouse: wheels/ with an mlx wheel of each of `mlxVersions` and one wheel each
// of mlx_vlm and mlx_lm, and requirements.txt requiring the three packages and then the lines of
// `extraRequirements`. Returns `folder`. Throws std::runtime_error as writeStubWheel() does,
// and std::filesystem::filesystem_error when a file cannot be written.
std::filesystem::path writeStubWheelhouse(const std::filesystem::path& folder,
                                          const std::vector<std::string>& mlxVersions = {"0.31.2"},
                                          const std::string& extraRequirements = "");

}  // namespace orvalen::testing
