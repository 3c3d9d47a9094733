// BridgeLaunchExperimentConfigTests.cpp: the launch switches as the environment sets them.
#include <Bridge/BridgeLaunchExperimentConfig.h>

#include <OrvalenTestSupport/MapEnvironment.h>

#include <gtest/gtest.h>

#include <map>

namespace orvalen::bridge {
namespace {

TEST(BridgeLaunchExperimentConfig, SwitchesAndClasses) {
    struct Case {
        testing::MapEnvironment::Variables environment;
        bool resolve;
        bool sanitize;
        std::optional<LaunchQoS> qos;
    };
    const Case cases[] = {
        {{}, false, false, std::nullopt},
        {{{"ORVALEN_BRIDGE_SANITIZE_ENV", "TRUE"}, {"ORVALEN_BRIDGE_RESOLVE_PYTHON_SYMLINKS", "1"}},
         true,
         true,
         std::nullopt},
        {{{"ORVALEN_BRIDGE_SANITIZE_ENV", "yes"}, {"ORVALEN_BRIDGE_RESOLVE_PYTHON_SYMLINKS", " true"}},
         false,
         false,
         std::nullopt},
        {{{"ORVALEN_BRIDGE_SANITIZE_ENV", ""}}, false, false, std::nullopt},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", "Utility"}}, false, false, LaunchQoS::utility},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", "userinteractive"}}, false, false, LaunchQoS::userInteractive},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", "USERINITIATED"}}, false, false, LaunchQoS::userInitiated},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", "background"}}, false, false, LaunchQoS::background},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", "default"}}, false, false, std::nullopt},
        {{{"ORVALEN_BRIDGE_LAUNCH_QOS", " utility"}}, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto config = BridgeLaunchExperimentConfig::current(testing::MapEnvironment(c.environment));
        EXPECT_EQ(config.resolvePythonSymlinks, c.resolve);
        EXPECT_EQ(config.sanitizeEnv, c.sanitize);
        EXPECT_EQ(config.launchQoS, c.qos);
    }
    EXPECT_EQ(BridgeLaunchExperimentConfig::envKeysToStrip(),
              (std::vector<std::string>{"PYTHONPATH", "PYTHONHOME", "DYLD_LIBRARY_PATH",
                                        "DYLD_FALLBACK_LIBRARY_PATH", "DYLD_INSERT_LIBRARIES"}));
}

}  // namespace
}  // namespace orvalen::bridge
