// PowerSupply.sysfs.adapter.h: the power source from /sys/class/power_supply. The machine runs on
// battery when it has a system battery (not a mouse's: scope "Device" is skipped) and no mains or
// USB supply is online; with no mains supply listed at all, the battery's own status decides
// ("Discharging"). The level is the first system battery's capacity. No battery reads as mains
// power at 100 %. Any thread; reads afresh each time.
#pragma once

#include <Capture/EnergySources.port.h>

#include <filesystem>

namespace orvalen::platform {

class SysfsPowerSupply final : public capture::PowerSupply {
public:
    explicit SysfsPowerSupply(std::filesystem::path root = "/sys/class/power_supply")
        : root_(std::move(root)) {}
    capture::PowerSource read() override;

private:
    std::filesystem::path root_;
};

}  // namespace orvalen::platform
