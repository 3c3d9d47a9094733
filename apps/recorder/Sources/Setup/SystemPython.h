// SystemPython.h: the computer's own Python 3.10 to 3.14, as Linux distributions install it: an
// interpreter named python3.<minor> (or python3 linking to one) in /usr/local/bin or /usr/bin, whose
// standard library can make virtual environments with pip (its ensurepip package, which Debian
// ships apart in python3-venv). The Python repair counts on it when the runtime files' standalone
// interpreter is not there yet. File checks only, no process; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace orvalen::setup {

inline constexpr int kSystemPythonLowestMinor = 10;
inline constexpr int kSystemPythonHighestMinor = 14;

// Where distributions put the interpreter: a locally built one first.
std::vector<std::filesystem::path> systemPythonFolders();

// The first fitting interpreter of `folders`, tried in order and, in each, as python3, then
// python3.14 down to python3.10; its path as found (a link is not resolved). None when no folder
// holds one.
std::optional<std::filesystem::path> findSystemPython(
    const std::vector<std::filesystem::path>& folders = systemPythonFolders());

}  // namespace orvalen::setup
