// StreamCaptureSettings.cpp: the capture settings, read through the settings table.
#include <Capture/StreamCaptureSettings.h>

#include <OrvalenFoundation/EnvironmentValue.h>

namespace orvalen::capture {

StreamCaptureSettings StreamCaptureSettings::fromEnvironment(const Environment& environment) {
    StreamCaptureSettings captureSettings;
    const std::optional<std::string> debug = settings::read(environment, settings::kDebugPHash);
    captureSettings.debugPHash = debug && isExactlyTrue(*debug);
    captureSettings.pHashThreshold = settings::read(environment, settings::kPHashThreshold);
    captureSettings.churnThreshold = settings::read(environment, settings::kChurnThreshold);
    captureSettings.churnReleaseThreshold = settings::read(environment, settings::kChurnReleaseThreshold);
    captureSettings.churnThrottleIntervalSeconds =
        settings::read(environment, settings::kChurnThrottleInterval);
    captureSettings.smallChangeSettleSeconds = settings::read(environment, settings::kSmallChangeSettle);
    captureSettings.smallChangeSpacingSeconds = settings::read(environment, settings::kSmallChangeSpacing);
    captureSettings.smallChangeLongestWaitSeconds =
        settings::read(environment, settings::kSmallChangeLongestWait);
    return captureSettings;
}

}  // namespace orvalen::capture
