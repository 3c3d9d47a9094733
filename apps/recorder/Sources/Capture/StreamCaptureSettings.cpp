// StreamCaptureSettings.cpp: the five capture settings, their defaults and ranges.
#include <Capture/StreamCaptureSettings.h>

#include <Foundation/BoundedSetting.h>
#include <OrvalenFoundation/EnvironmentValue.h>

namespace orvalen::capture {

StreamCaptureSettings StreamCaptureSettings::fromEnvironment(const Environment& environment) {
    StreamCaptureSettings settings;
    const std::optional<std::string> debug = environment.get("ORVALEN_DEBUG_PHASH");
    settings.debugPHash = debug && isExactlyTrue(*debug);
    settings.pHashThreshold = boundedIntegerSetting(environment, "ORVALEN_PHASH_THRESHOLD",
                                                    settings.pHashThreshold, kPHashThresholdRange);
    settings.churnThreshold = boundedIntegerSetting(environment, "ORVALEN_CHURN_THRESHOLD",
                                                    settings.churnThreshold, kChurnThresholdRange);
    settings.churnReleaseThreshold = boundedIntegerSetting(
        environment, "ORVALEN_CHURN_RELEASE_THRESHOLD", settings.churnReleaseThreshold, kChurnThresholdRange);
    settings.churnThrottleIntervalSeconds =
        boundedNumberSetting(environment, "ORVALEN_CHURN_THROTTLE_INTERVAL",
                             settings.churnThrottleIntervalSeconds, kChurnThrottleIntervalRange);
    return settings;
}

}  // namespace orvalen::capture
