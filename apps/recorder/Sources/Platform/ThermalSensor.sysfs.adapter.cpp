// ThermalSensor.sysfs.adapter.cpp: trip points are numbered from 0 without gaps.
#include "ThermalSensor.sysfs.adapter.h"

#include "SysfsValue.h"

#include <algorithm>
#include <string>

namespace orvalen::platform {
namespace {

capture::ThermalState stateForTrip(const std::string& type) {
    if (type == "critical" || type == "hot") {
        return capture::ThermalState::critical;
    }
    if (type == "passive") {
        return capture::ThermalState::serious;
    }
    if (type == "active") {
        return capture::ThermalState::fair;
    }
    return capture::ThermalState::nominal;
}

}  // namespace

capture::ThermalState SysfsThermalSensor::read() {
    capture::ThermalState hottest = capture::ThermalState::nominal;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
        const std::filesystem::path zone = entry.path();
        if (!zone.filename().string().starts_with("thermal_zone")) {
            continue;
        }
        const std::optional<std::int64_t> temperature = readSysfsInteger(zone / "temp");
        if (!temperature) {
            continue;
        }
        for (int trip = 0;; ++trip) {
            const std::string prefix = "trip_point_" + std::to_string(trip) + "_";
            const std::optional<std::string> type = readSysfsValue(zone / (prefix + "type"));
            if (!type) {
                break;
            }
            // A trip at or below 0 m°C is a disabled one.
            const std::optional<std::int64_t> tripTemperature = readSysfsInteger(zone / (prefix + "temp"));
            if (tripTemperature && *tripTemperature > 0 && *temperature >= *tripTemperature) {
                hottest = std::max(hottest, stateForTrip(*type));
            }
        }
    }
    return hottest;
}

}  // namespace orvalen::platform
