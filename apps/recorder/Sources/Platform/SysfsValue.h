// SysfsValue.h: reading one attribute file of /sys, the way the kernel writes them: one short line.
// A missing or unreadable file is no value, never an error: readers fall back to their defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::platform {

// The file's first line without surrounding white space, or nullopt when it cannot be read.
std::optional<std::string> readSysfsValue(const std::filesystem::path& file);
// The value as a whole decimal integer, or nullopt when it is missing or not one.
std::optional<std::int64_t> readSysfsInteger(const std::filesystem::path& file);

}  // namespace orvalen::platform
