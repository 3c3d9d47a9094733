// BridgeTestPriority.h: the model bridge at the test's own priority. The recorder runs the bridge as
// idle-class work unless ORVALEN_BRIDGE_LAUNCH_QOS says otherwise, and an idle-class process waits for
// every other runnable program: on a busy machine (a CI runner with other suites beside it) a bridge
// started that way could sit for minutes. So a test that starts the bridge through the recorder sets
// the setting to an interactive class, which keeps the test's own scheduling, and its time does not
// depend on the machine's other load. Only the tests of the default scheduling leave it unset.
#pragma once

namespace orvalen::testing {

inline constexpr const char* kBridgeLaunchQosVariable = "ORVALEN_BRIDGE_LAUNCH_QOS";
inline constexpr const char* kBridgeAtTestPriority = "userInitiated";

}  // namespace orvalen::testing
