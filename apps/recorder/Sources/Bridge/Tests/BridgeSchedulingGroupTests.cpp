// BridgeSchedulingGroupTests.cpp: where a started bridge ends up among the scheduling groups, and
// what its start says: the autogroup it got read back (from a /proc the test writes), the scope it
// asks the user's service manager for (played behind the port), and the fallback to the recorder's
// group, which says what the bridge may take from other groups.
#include <Bridge/BridgeSchedulingGroup.h>

#include "PlayedServiceManager.h"
#include <Foundation/LoweredScheduling.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::bridge {
namespace {

constexpr pid_t kBridge = 4242;
const std::string kManager = "/user.slice/user-1000.slice/user@1000.service";

TEST(BridgeSchedulingGroup, WhereAutogroupsDecideTheBridgesOwnIsReadBack) {
    const SchedulingGroup recorders{SchedulingGroupKind::autogroup, "/autogroup-3", std::nullopt};
    struct Case {
        const char* name;
        std::optional<std::string> autogroupFile;  // the bridge's /proc/<pid>/autogroup; none: gone
        std::optional<LaunchQoS> qos;
        std::string placement;
        bool mayTake;
    };
    const Case cases[] = {
        {"its own at nice 19", "/autogroup-9 nice 19\n", std::nullopt,
         "a session of its own, with its autogroup /autogroup-9 at nice 19", false},
        {"utility: its own at nice 10", "/autogroup-9 nice 10\n", LaunchQoS::utility,
         "a session of its own, with its autogroup /autogroup-9 at nice 10", false},
        {"the kernel kept nice 0", "/autogroup-9 nice 0\n", LaunchQoS::background,
         "a session of its own, but its autogroup /autogroup-9 stays at nice 0 (the kernel refused nice 19)",
         true},
        {"still the recorder's", "/autogroup-3 nice 0\n", std::nullopt,
         "the recorder's, the autogroup /autogroup-3 of its session (the bridge did not get a session of its "
         "own)",
         true},
        {"gone before it was read", std::nullopt, std::nullopt,
         "the recorder's, the autogroup /autogroup-3 of its session (the bridge's autogroup cannot be read)",
         true},
        {"interactive: the recorder's, as asked", "/autogroup-3 nice 0\n", LaunchQoS::userInitiated,
         "the recorder's, the autogroup /autogroup-3 of its session (ORVALEN_BRIDGE_LAUNCH_QOS=userInitiated "
         "keeps "
         "its priority)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TemporaryHome scratch;
        if (c.autogroupFile) {
            const auto file = scratch.path() / "proc" / std::to_string(kBridge) / "autogroup";
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << *c.autogroupFile;
        }
        PlayedServiceManager manager({true, kIdleCpuWeight, ""});
        const auto outcome = placeBridge(kBridge, c.qos, recorders, &manager, scratch.path());
        EXPECT_EQ(outcome.placement, c.placement);
        if (c.mayTake) {
            EXPECT_EQ(
                outcome.mayTake,
                "Beside a busy program of another session, the bridge may take up to half of each processor "
                "it computes on: it yields only to the programs of the recorder's session");
        } else {
            EXPECT_FALSE(outcome.mayTake);
        }
        EXPECT_TRUE(manager.requests().empty()) << "autogroups decide: no manager is asked";
    }
}

TEST(BridgeSchedulingGroup, WhereTheServiceManagersCgroupsDecideTheBridgeAsksForAnIdleScope) {
    const SchedulingGroup appSlice{SchedulingGroupKind::cgroup, kManager + "/app.slice", kManager};
    const std::string fallbackTake =
        "Beside a busy program outside the cgroup " + kManager +
        "/app.slice, the bridge may take up to half of each processor it computes on: it yields only to the "
        "programs in that cgroup";
    struct Case {
        const char* name;
        std::optional<LaunchQoS> qos;
        ScopeOutcome answer;
        std::uint64_t askedWeight;
        std::string placement;
    };
    const Case cases[] = {
        {"idle",
         std::nullopt,
         {true, kIdleCpuWeight, ""},
         kIdleCpuWeight,
         "a scope of its own from the user's service manager, orvalen-analysis-4242.scope at CPUWeight=idle, "
         "in the "
         "manager's root slice (" +
             kManager + ")"},
        {"a manager that knows no idle took the lowest weight",
         LaunchQoS::background,
         {true, 1, ""},
         kIdleCpuWeight,
         "a scope of its own from the user's service manager, orvalen-analysis-4242.scope at CPUWeight=1, in "
         "the "
         "manager's root slice (" +
             kManager + ")"},
        {"utility",
         LaunchQoS::utility,
         {true, 10, ""},
         10,
         "a scope of its own from the user's service manager, orvalen-analysis-4242.scope at CPUWeight=10, "
         "in the "
         "manager's root slice (" +
             kManager + ")"},
        {"refused",
         std::nullopt,
         {false, kIdleCpuWeight, "org.freedesktop.DBus.Error.AccessDenied: no"},
         kIdleCpuWeight,
         "the recorder's, the cgroup " + kManager +
             "/app.slice (the user's service manager made no scope: org.freedesktop.DBus.Error.AccessDenied: "
             "no)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayedServiceManager manager(c.answer);
        const auto outcome = placeBridge(kBridge, c.qos, appSlice, &manager);
        const auto requests = manager.requests();
        ASSERT_EQ(requests.size(), 1u);
        const ScopeRequest& request = requests.front();
        EXPECT_EQ(request.unitName, "orvalen-analysis-4242.scope");
        EXPECT_EQ(request.slice, "-.slice") << "beside the manager's slices, not inside one of them";
        EXPECT_EQ(request.pid, kBridge);
        EXPECT_EQ(request.cpuWeight, c.askedWeight);
        EXPECT_FALSE(request.description.empty());
        EXPECT_EQ(outcome.placement, c.placement);
        EXPECT_EQ(outcome.mayTake.has_value(), !c.answer.started);
        if (outcome.mayTake) {
            EXPECT_EQ(*outcome.mayTake, fallbackTake);
        }
    }
}

TEST(BridgeSchedulingGroup, WithoutAManagerAboveTheRecordersCgroupOrAnyGroupsTheBridgeStaysAndSaysSo) {
    const SchedulingGroup sessionScope{SchedulingGroupKind::cgroup,
                                       "/user.slice/user-1000.slice/session-2.scope", std::nullopt};
    const SchedulingGroup appSlice{SchedulingGroupKind::cgroup, kManager + "/app.slice", kManager};
    PlayedServiceManager manager({true, kIdleCpuWeight, ""});

    const auto outsideTheManager = placeBridge(kBridge, std::nullopt, sessionScope, &manager);
    EXPECT_EQ(
        outsideTheManager.placement,
        "the recorder's, the cgroup /user.slice/user-1000.slice/session-2.scope (no service manager of the "
        "user's divides it)");
    EXPECT_TRUE(outsideTheManager.mayTake);

    const auto noneToAsk = placeBridge(kBridge, std::nullopt, appSlice, nullptr);
    EXPECT_EQ(noneToAsk.placement,
              "the recorder's, the cgroup " + kManager + "/app.slice (no service manager to ask)");
    EXPECT_TRUE(noneToAsk.mayTake);

    const auto interactive = placeBridge(kBridge, LaunchQoS::userInteractive, appSlice, &manager);
    EXPECT_FALSE(interactive.mayTake);

    const auto noGroups = placeBridge(kBridge, std::nullopt, SchedulingGroup{}, &manager);
    EXPECT_TRUE(noGroups.placement.starts_with("none on this system")) << noGroups.placement;
    EXPECT_FALSE(noGroups.mayTake);

    EXPECT_TRUE(manager.requests().empty());
}

}  // namespace
}  // namespace orvalen::bridge
