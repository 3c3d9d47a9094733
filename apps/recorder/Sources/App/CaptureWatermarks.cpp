#include "CaptureWatermarks.h"

#include <OrvalenFoundation/EnvironmentValue.h>

namespace orvalen::app {

CaptureWatermarks CaptureWatermarks::fromEnvironment(const Environment& environment) {
    return {integerSetting(environment, "ORVALEN_CAPTURE_HIGH_WATER", kDefaultHigh),
            integerSetting(environment, "ORVALEN_CAPTURE_LOW_WATER", kDefaultLow)};
}

}  // namespace orvalen::app
