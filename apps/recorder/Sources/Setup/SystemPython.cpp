// SystemPython.cpp: see SystemPython.h. The version is read from the interpreter's real name,
// python3.<minor>, which every distribution's python3 links to; a python3 that is a file of its own
// tells no version without running it, and is passed over.
#include "SystemPython.h"

#include <charconv>
#include <string>
#include <system_error>

#include <unistd.h>

namespace orvalen::setup {

namespace fs = std::filesystem;

namespace {

// The minor version of a "python3.<minor>" file name; none for any other name.
std::optional<int> minorVersionOf(const std::string& name) {
    const std::string prefix = "python3.";
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) {
        return std::nullopt;
    }
    int minor = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, minor);
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return minor;
}

bool fits(const fs::path& candidate) {
    std::error_code error;
    const fs::path real = fs::canonical(candidate, error);
    if (error || !fs::is_regular_file(real, error) || ::access(real.c_str(), X_OK) != 0) {
        return false;
    }
    const std::optional<int> minor = minorVersionOf(real.filename().string());
    if (!minor || *minor < kSystemPythonLowestMinor || *minor > kSystemPythonHighestMinor) {
        return false;
    }
    // <prefix>/bin/python3.N keeps its standard library in <prefix>/lib/python3.N (lib64 on some).
    const fs::path prefix = real.parent_path().parent_path();
    const std::string library = real.filename().string();
    for (const char* libraryFolder : {"lib", "lib64"}) {
        if (fs::is_regular_file(prefix / libraryFolder / library / "ensurepip" / "__init__.py", error)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<fs::path> systemPythonFolders() {
    return {"/usr/local/bin", "/usr/bin"};
}

std::optional<fs::path> findSystemPython(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        std::vector<std::string> names{"python3"};
        for (int minor = kSystemPythonHighestMinor; minor >= kSystemPythonLowestMinor; --minor) {
            names.push_back("python3." + std::to_string(minor));
        }
        for (const std::string& name : names) {
            if (fits(folder / name)) {
                return folder / name;
            }
        }
    }
    return std::nullopt;
}

}  // namespace orvalen::setup
