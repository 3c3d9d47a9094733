// OperatingSystemVersion.cpp: see OperatingSystemVersion.h.
#include "OperatingSystemVersion.h"

#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/WhiteSpace.h>

#include <sys/utsname.h>

namespace orvalen::support {
namespace {

// A double-quoted value: a backslash keeps the character after it, as the shell reads it.
std::string unquotedDouble(std::string_view inner) {
    std::string value;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size()) {
            ++i;
        }
        value += inner[i];
    }
    return value;
}

std::string unquoted(std::string_view raw) {
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        return unquotedDouble(raw.substr(1, raw.size() - 2));
    }
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
        return std::string(raw.substr(1, raw.size() - 2));
    }
    return std::string(raw);
}

}  // namespace

std::optional<std::string> prettyNameOf(std::string_view osRelease) {
    constexpr std::string_view kKey = "PRETTY_NAME=";
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start <= osRelease.size()) {
        const std::size_t end = std::min(osRelease.find('\n', start), osRelease.size());
        const std::string line = trimWhiteSpace(osRelease.substr(start, end - start));
        if (line.starts_with(kKey)) {
            found =
                trimWhiteSpace(unquoted(std::string_view(line).substr(kKey.size())));  // the last one counts
        }
        start = end + 1;
    }
    if (!found || found->empty()) {
        return std::nullopt;
    }
    return found;
}

std::string operatingSystemVersion(const std::filesystem::path& osReleaseFile) {
    utsname system{};
    const bool knowsKernel = ::uname(&system) == 0;
    const std::string release = knowsKernel ? system.release : "unknown";
    const auto text = readFileContents(osReleaseFile);
    if (const auto prettyName = text ? prettyNameOf(*text) : std::nullopt) {
        return *prettyName + ", kernel " + release;
    }
    return std::string(knowsKernel ? system.sysname : "Linux") + " " + release;
}

}  // namespace orvalen::support
