// BridgeLaunchExperimentConfigTests.cpp: the launch switches as the environment sets them.
#include <Bridge/BridgeLaunchExperimentConfig.h>

#include <OrvalenTestSupport/MapEnvironment.h>

#include <gtest/gtest.h>

#include <map>

#include <sched.h>

namespace orvalen::bridge {
namespace {

TEST(BridgeLaunchExperimentConfig, SwitchesClassesAndTheBridgesScheduling) {
    const std::optional<LoweredScheduling> background = LoweredScheduling{SCHED_IDLE, 19, IoClass::idle};
    const std::optional<LoweredScheduling> utility = LoweredScheduling{SCHED_BATCH, 10, IoClass::unchanged};
    const std::optional<LoweredScheduling> recorders = std::nullopt;
    struct Case {
        testing::MapEnvironment::Variables environment;
        bool resolve;
        bool sanitize;
        std::optional<LaunchQoS> qos;
        std::optional<LoweredScheduling> scheduling;
    };
    const Case cases[] = {
        // Unset, or a name the setting does not know: the model's work is background work.
        {{}, false, false, std::nullopt, background},
        {{{"ORVALEN_BRIDGE_SANITIZE_ENV", "TRUE"}, {"ORVALEN_BRIDGE_RESOLVE_PYTHON_SYMLINKS", "1"}},
         true,
         true,
         std::nullopt,
         background},
        {{{"ORVALEN_BRIDGE_SANITIZE_ENV", "yes"}, {"ORVALEN_BRIDGE_RESOLVE_PYTHON_SYMLINKS", " true"}},
         false,
         false,
         std::nullopt,
         background},
        {{{"ORVALEN_BRIDGE_SANITIZE_ENV", ""}}, false, false, std::nullopt, background},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", "Utility"}}, false, false, LaunchQoS::utility, utility},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", "userinteractive"}},
         false,
         false,
         LaunchQoS::userInteractive,
         recorders},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", "USERINITIATED"}}, false, false, LaunchQoS::userInitiated, recorders},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", "background"}}, false, false, LaunchQoS::background, background},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", "default"}}, false, false, std::nullopt, background},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", " utility"}}, false, false, std::nullopt, background},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", ""}}, false, false, std::nullopt, background},
    };
    for (const auto& c : cases) {
        const auto config = BridgeLaunchExperimentConfig::current(testing::MapEnvironment(c.environment));
        EXPECT_EQ(config.resolvePythonSymlinks, c.resolve);
        EXPECT_EQ(config.sanitizeEnv, c.sanitize);
        EXPECT_EQ(config.launchQoS, c.qos);
        EXPECT_EQ(loweredScheduling(config.launchQoS), c.scheduling);
    }
    EXPECT_EQ(BridgeLaunchExperimentConfig::envKeysToStrip(),
              (std::vector<std::string>{"PYTHONPATH", "PYTHONHOME", "DYLD_LIBRARY_PATH",
                                        "DYLD_FALLBACK_LIBRARY_PATH", "DYLD_INSERT_LIBRARIES"}));
}

}  // namespace
}  // namespace orvalen::bridge
