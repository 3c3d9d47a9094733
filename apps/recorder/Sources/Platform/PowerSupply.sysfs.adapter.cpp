// PowerSupply.sysfs.adapter.cpp: supplies in name order, so "BAT0" comes before "BAT1".
#include "PowerSupply.sysfs.adapter.h"

#include "SysfsValue.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace orvalen::platform {

capture::PowerSource SysfsPowerSupply::read() {
    std::vector<std::filesystem::path> supplies;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
        supplies.push_back(entry.path());
    }
    std::sort(supplies.begin(), supplies.end());

    std::optional<std::filesystem::path> battery;
    bool mainsListed = false;
    bool mainsOnline = false;
    for (const std::filesystem::path& supply : supplies) {
        const std::string type = readSysfsValue(supply / "type").value_or("");
        if (type == "Battery") {
            if (!battery && readSysfsValue(supply / "scope").value_or("System") != "Device") {
                battery = supply;
            }
        } else if (type == "Mains" || type.starts_with("USB")) {
            mainsListed = true;
            mainsOnline = mainsOnline || readSysfsInteger(supply / "online").value_or(0) == 1;
        }
    }
    if (!battery) {
        return {false, 100};
    }
    const std::int64_t capacity = readSysfsInteger(*battery / "capacity").value_or(100);
    const int level = static_cast<int>(std::clamp<std::int64_t>(capacity, 0, 100));
    const bool onBattery =
        mainsListed ? !mainsOnline : readSysfsValue(*battery / "status").value_or("") == "Discharging";
    return {onBattery, level};
}

}  // namespace orvalen::platform
