// OperatingSystemVersion.h: the readable name of the system the recorder runs on, for support
// diagnostics: the distribution's PRETTY_NAME from os-release (for example "Debian GNU/Linux 12
// (bookworm)") and the kernel's release, or the kernel's name and release alone when there is no
// os-release. Reads afresh at every call; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::support {

inline const std::filesystem::path kOsReleaseFile = "/etc/os-release";

// "<PRETTY_NAME>, kernel <release>", or "<sysname> <release>" without a PRETTY_NAME.
std::string operatingSystemVersion(const std::filesystem::path& osReleaseFile = kOsReleaseFile);

// The PRETTY_NAME value of an os-release text (shell-style assignments, one a line, values quoted
// with "…" or '…' or not at all), or none when it has none or an empty one.
std::optional<std::string> prettyNameOf(std::string_view osRelease);

}  // namespace orvalen::support
