// ThermalSensor.sysfs.adapter.h: the thermal state from the kernel's thermal zones in
// /sys/class/thermal. Each zone's temperature is set against its own trip points: past an "active"
// trip (fans step up) is fair, past a "passive" trip (the kernel throttles the CPU) is serious, past
// a "hot" or "critical" trip is critical. The hottest verdict of all zones counts; no zones, or no
// readable trips, is nominal. Any thread; reads afresh each time.
#pragma once

#include <Capture/EnergySources.port.h>

#include <filesystem>

namespace orvalen::platform {

class SysfsThermalSensor final : public capture::ThermalSensor {
public:
    explicit SysfsThermalSensor(std::filesystem::path root = "/sys/class/thermal") : root_(std::move(root)) {}
    capture::ThermalState read() override;

private:
    std::filesystem::path root_;
};

}  // namespace orvalen::platform
