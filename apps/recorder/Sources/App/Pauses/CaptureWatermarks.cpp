#include "CaptureWatermarks.h"

#include <Foundation/BoundedSetting.h>

namespace orvalen::app {

CaptureWatermarks CaptureWatermarks::fromEnvironment(const Environment& environment) {
    return {settings::read(environment, settings::kCaptureHighWater),
            settings::read(environment, settings::kCaptureLowWater)};
}

}  // namespace orvalen::app
