// SysfsValue.cpp: small, bounded reads of attribute files.
#include "SysfsValue.h"

#include <OrvalenFoundation/EnvironmentValue.h>

#include <fstream>

namespace orvalen::platform {

std::optional<std::string> readSysfsValue(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string line;
    if (!stream || !std::getline(stream, line)) {
        return std::nullopt;
    }
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::int64_t> readSysfsInteger(const std::filesystem::path& file) {
    const std::optional<std::string> value = readSysfsValue(file);
    return value ? parseInteger(*value) : std::nullopt;
}

}  // namespace orvalen::platform
