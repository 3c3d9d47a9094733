// BridgeLaunchExperimentConfig.h: three environment switches that change how the model bridge is
// launched: resolve the interpreter's symbolic links, strip loader variables from its environment,
// and run it in a lower scheduling class. Read afresh at every start of the bridge.
#pragma once

#include <Foundation/Subprocess.h>
#include <OrvalenFoundation/Environment.h>

#include <optional>
#include <string>
#include <vector>

namespace orvalen::bridge {

// The four quality-of-service names. On Linux the interactive classes keep the recorder's own
// scheduling and the background classes lower it; nothing here ever raises a priority.
enum class LaunchQoS { userInteractive, userInitiated, utility, background };

// "userInteractive", "userInitiated", "utility", "background".
std::string toString(LaunchQoS qos);

// The bridge's scheduling for the class. Without one (the setting unset, or a name it does not know)
// the model's work is background work, as under background: SCHED_IDLE at nice 19 with idle I/O, so
// that it never slows the person's own programs. utility runs under SCHED_BATCH at nice 10; the
// interactive classes keep the recorder's scheduling (none), which is how the tests of the bridge's
// real path run it at their own priority.
std::optional<LoweredScheduling> loweredScheduling(std::optional<LaunchQoS> qos);

// The bridge's place among the scheduling groups for the class (BridgeSchedulingGroup.h): background
// work's, an autogroup at nice 19 or a cgroup marked idle, without a class and under background; under
// utility nice 10 or cpu weight 10 (a tenth of the default's, as nice 10 is); none for the interactive
// classes, which keep the bridge in the recorder's group.
std::optional<LoweredGroup> loweredGroup(std::optional<LaunchQoS> qos);

struct BridgeLaunchExperimentConfig {
    bool resolvePythonSymlinks = false;  // ORVALEN_BRIDGE_RESOLVE_PYTHON_SYMLINKS
    bool sanitizeEnv = false;            // ORVALEN_BRIDGE_SANITIZE_ENV
    std::optional<LaunchQoS> launchQoS;  // ORVALEN_BRIDGE_LAUNCH_QOS

    // Removed from the bridge's environment when sanitizeEnv is on, in this order.
    static const std::vector<std::string>& envKeysToStrip();

    // A switch is on when its value, lower-cased, is "1" or "true"; the class name is compared
    // lower-cased, untrimmed; any other name means no class.
    static BridgeLaunchExperimentConfig current(const Environment& environment = processEnvironment());
};

}  // namespace orvalen::bridge
