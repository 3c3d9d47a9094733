// PowerProfile.sysfs.adapter.h: low-power mode from the ACPI platform profile
// (/sys/firmware/acpi/platform_profile), which desktop power settings switch: "low-power" is on,
// any other profile or a machine without the file is off. Any thread; reads afresh each time.
#pragma once

#include <Capture/EnergySources.port.h>

#include <filesystem>

namespace orvalen::platform {

class SysfsPowerProfile final : public capture::PowerProfile {
public:
    explicit SysfsPowerProfile(std::filesystem::path file = "/sys/firmware/acpi/platform_profile")
        : file_(std::move(file)) {}
    bool isLowPowerMode() override;

private:
    std::filesystem::path file_;
};

}  // namespace orvalen::platform
