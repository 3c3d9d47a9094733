// StreamCaptureSettings.cpp: the five capture settings and their defaults.
#include <Capture/StreamCaptureSettings.h>

#include <OrvalenFoundation/EnvironmentValue.h>

#include <cmath>

namespace orvalen::capture {

StreamCaptureSettings StreamCaptureSettings::fromEnvironment(const Environment& environment) {
    StreamCaptureSettings settings;
    const std::optional<std::string> debug = environment.get("ORVALEN_DEBUG_PHASH");
    settings.debugPHash = debug && isExactlyTrue(*debug);
    settings.pHashThreshold = integerSetting(environment, "ORVALEN_PHASH_THRESHOLD", settings.pHashThreshold);
    settings.churnThreshold = integerSetting(environment, "ORVALEN_CHURN_THRESHOLD", settings.churnThreshold);
    settings.churnReleaseThreshold =
        integerSetting(environment, "ORVALEN_CHURN_RELEASE_THRESHOLD", settings.churnReleaseThreshold);
    const double interval =
        doubleSetting(environment, "ORVALEN_CHURN_THROTTLE_INTERVAL", settings.churnThrottleIntervalSeconds);
    // An endless or undefined interval would stop throttled capture for good; a negative one simply
    // never throttles and is taken as given.
    if (std::isfinite(interval)) {
        settings.churnThrottleIntervalSeconds = interval;
    }
    return settings;
}

}  // namespace orvalen::capture
