// BridgeLaunchExperimentConfigTests.cpp: the launch switches as the environment sets them, and what
// the bridge's launch takes from the class.
#include <Bridge/BridgeLaunchExperimentConfig.h>

#include <Bridge/BridgeLaunch.h>

#include <OrvalenTestSupport/MapEnvironment.h>

#include <gtest/gtest.h>

#include <csignal>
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

TEST(BridgeLaunchExperimentConfig, EachClassHasItsPlaceAmongTheSchedulingGroupsAndTheLaunchTakesIt) {
    const SchedulingGroup autogroup{SchedulingGroupKind::autogroup, "/autogroup-3", std::nullopt};
    const SchedulingGroup cgroup{SchedulingGroupKind::cgroup,
                                 "/user.slice/user-1000.slice/user@1000.service/app.slice",
                                 "/user.slice/user-1000.slice/user@1000.service"};
    struct Case {
        std::optional<LaunchQoS> qos;
        std::optional<LoweredGroup> group;
    };
    const Case cases[] = {
        {std::nullopt, LoweredGroup{19, kIdleCpuWeight}},
        {LaunchQoS::background, LoweredGroup{19, kIdleCpuWeight}},
        {LaunchQoS::utility, LoweredGroup{10, 10}},
        {LaunchQoS::userInitiated, std::nullopt},
        {LaunchQoS::userInteractive, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qos ? toString(*c.qos) : "no class");
        EXPECT_EQ(loweredGroup(c.qos), c.group);
        // A lowered bridge gets a session of its own; its autogroup's nice value is asked for only
        // where autogroups decide. The interactive classes keep the recorder's session.
        const auto underAutogroups = bridgeLaunch("/usr/bin/python3", "mlx_bridge.py", {}, c.qos, autogroup);
        const auto underCgroups = bridgeLaunch("/usr/bin/python3", "mlx_bridge.py", {}, c.qos, cgroup);
        const auto underNone =
            bridgeLaunch("/usr/bin/python3", "mlx_bridge.py", {}, c.qos, SchedulingGroup{});
        if (c.group) {
            ASSERT_TRUE(underAutogroups.ownSession && underCgroups.ownSession && underNone.ownSession);
            EXPECT_EQ(underAutogroups.ownSession->autogroupNiceness, c.group->autogroupNiceness);
            EXPECT_EQ(underCgroups.ownSession->autogroupNiceness, std::nullopt);
            EXPECT_EQ(underNone.ownSession->autogroupNiceness, std::nullopt);
        } else {
            for (const auto* launch : {&underAutogroups, &underCgroups, &underNone}) {
                EXPECT_FALSE(launch->ownSession);
                EXPECT_TRUE(launch->ownProcessGroup);
            }
        }
        EXPECT_EQ(underAutogroups.scheduling, loweredScheduling(c.qos));
        EXPECT_EQ(underAutogroups.parentDeathSignal, SIGKILL);
    }
}

}  // namespace
}  // namespace orvalen::bridge
