// PowerProfile.sysfs.adapter.cpp
#include "PowerProfile.sysfs.adapter.h"

#include "SysfsValue.h"

namespace orvalen::platform {

bool SysfsPowerProfile::isLowPowerMode() {
    return readSysfsValue(file_).value_or("") == "low-power";
}

}  // namespace orvalen::platform
