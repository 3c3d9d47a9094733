#include "CaptureWatermarks.h"

#include <Foundation/BoundedSetting.h>

namespace orvalen::app {

CaptureWatermarks CaptureWatermarks::fromEnvironment(const Environment& environment) {
    return {boundedIntegerSetting(environment, "ORVALEN_CAPTURE_HIGH_WATER", kDefaultHigh, kHighRange),
            boundedIntegerSetting(environment, "ORVALEN_CAPTURE_LOW_WATER", kDefaultLow, kLowRange)};
}

}  // namespace orvalen::app
