// SchedulingGroupsTests.cpp: the scheduling group of a process from /proc and the cgroup file
// system, on small trees that stand for the machines the recorder meets (a desktop whose user's
// service manager enables the cpu controller for its slices, one that gives every scope its own, a
// login session outside the manager, cgroup v1, autogroups alone, nothing).
#include <Foundation/SchedulingGroups.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace orvalen {
namespace {

constexpr pid_t kPid = 4242;
const std::string kManager = "/user.slice/user-1000.slice/user@1000.service";
const std::string kTerminalScope = kManager + "/app.slice/app-org.gnome.Terminal.slice/vte-spawn-7.scope";
const std::string kMountinfoUnified =
    "24 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
const std::string kMountinfoHybrid =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// A /proc and /sys of a machine: the process's cgroup lines, the mounts, the cgroups whose
// cgroup.controllers lists cpu, autogroups on or off.
struct Machine {
    std::string cgroupLines;
    std::string mountinfo = kMountinfoUnified;
    std::string unifiedMount = "/sys/fs/cgroup";
    std::map<std::string, std::string> controllers;  // cgroup path → its cgroup.controllers
    bool autogroupsOn = true;
};

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::filesystem::path lay(const testing::TemporaryHome& scratch, const Machine& machine) {
    const auto root = scratch.path() / "root";
    write(root / "proc" / std::to_string(kPid) / "cgroup", machine.cgroupLines);
    write(root / "proc" / std::to_string(kPid) / "autogroup", "/autogroup-31 nice 0\n");
    write(root / "proc/self/mountinfo", machine.mountinfo);
    write(root / "proc/sys/kernel/sched_autogroup_enabled", machine.autogroupsOn ? "1\n" : "0\n");
    for (const auto& [cgroup, controllers] : machine.controllers) {
        write(root / machine.unifiedMount.substr(1) / cgroup.substr(1) / "cgroup.controllers", controllers);
    }
    return root;
}

TEST(SchedulingGroups, TheNearestCpuCgroupOrTheSessionsAutogroupOrNone) {
    struct Case {
        const char* name;
        Machine machine;
        SchedulingGroup expected;
    };
    const Case cases[] = {
        {"systemd 252 and later: the manager's slices have the controller, their scopes do not",
         {"0::" + kTerminalScope + "\n",
          kMountinfoUnified,
          "/sys/fs/cgroup",
          {{kManager, "cpu io memory pids\n"},
           {kManager + "/app.slice", "cpu memory pids\n"},
           {kManager + "/app.slice/app-org.gnome.Terminal.slice", "memory pids\n"},
           {kTerminalScope, "memory pids\n"}}},
         {SchedulingGroupKind::cgroup, kManager + "/app.slice", kManager}},
        {"every scope a group of its own",
         {"0::" + kTerminalScope + "\n",
          kMountinfoUnified,
          "/sys/fs/cgroup",
          {{kManager + "/app.slice", "cpu\n"}, {kTerminalScope, "cpuset cpu\n"}}},
         {SchedulingGroupKind::cgroup, kTerminalScope, kManager}},
        {"the manager's own cgroup is the group: nothing below it divides",
         {"0::" + kTerminalScope + "\n", kMountinfoUnified, "/sys/fs/cgroup", {{kManager, "cpu pids\n"}}},
         {SchedulingGroupKind::cgroup, kManager, std::nullopt}},
        {"a login session's scope, outside the manager",
         {"0::/user.slice/user-1000.slice/session-2.scope\n",
          kMountinfoUnified,
          "/sys/fs/cgroup",
          {{"/user.slice/user-1000.slice/session-2.scope", "cpu\n"}}},
         {SchedulingGroupKind::cgroup, "/user.slice/user-1000.slice/session-2.scope", std::nullopt}},
        {"no cpu controller below the root: the session's autogroup",
         {"0::" + kTerminalScope + "\n", kMountinfoUnified, "/sys/fs/cgroup", {{kManager, "memory pids\n"}}},
         {SchedulingGroupKind::autogroup, "/autogroup-31", std::nullopt}},
        {"the root, autogroups off: no groups",
         {"0::/\n", kMountinfoUnified, "/sys/fs/cgroup", {}, false},
         {SchedulingGroupKind::none, "", std::nullopt}},
        {"cgroup v1's cpu below its root, beside an unused v2",
         {"1:cpu:/user.slice\n0::" + kTerminalScope + "\n",
          kMountinfoHybrid,
          "/sys/fs/cgroup/unified",
          {{kManager + "/app.slice", "cpu\n"}}},
         {SchedulingGroupKind::cgroup, "/user.slice", std::nullopt}},
        {"cgroup v1's cpu at its root: the v2 tree cannot have it, autogroups decide",
         {"4:cpu,cpuacct:/\n0::" + kTerminalScope + "\n",
          kMountinfoHybrid,
          "/sys/fs/cgroup/unified",
          {{kManager + "/app.slice", "cpu\n"}}},
         {SchedulingGroupKind::autogroup, "/autogroup-31", std::nullopt}},
        {"the v2 tree mounted beside v1",
         {"0::/user.slice/app.slice\n",
          kMountinfoHybrid,
          "/sys/fs/cgroup/unified",
          {{"/user.slice", "cpu\n"}}},
         {SchedulingGroupKind::cgroup, "/user.slice", std::nullopt}},
        {"a mount that shows a part of the tree from its top",
         {"0::" + kTerminalScope + "\n",
          "30 24 0:26 " + kManager + " /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n",
          "/sys/fs/cgroup",
          {{"/app.slice", "cpu\n"}}},
         {SchedulingGroupKind::cgroup, kManager + "/app.slice", kManager}},
        {"no cgroup lines (a kernel without cgroups): the session's autogroup",
         {"", kMountinfoUnified, "/sys/fs/cgroup", {}},
         {SchedulingGroupKind::autogroup, "/autogroup-31", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TemporaryHome scratch;
        const auto root = lay(scratch, c.machine);
        EXPECT_EQ(schedulingGroupOf(kPid, root), c.expected);
    }
    // Without its /proc entries at all, a process is in no group.
    const testing::TemporaryHome scratch;
    EXPECT_EQ(schedulingGroupOf(kPid, scratch.path()), SchedulingGroup{});
}

TEST(SchedulingGroups, AnAutogroupIsReadWithItsNiceValueAndNothingElseIsOne) {
    const testing::TemporaryHome scratch;
    const auto file = scratch.path() / "proc" / std::to_string(kPid) / "autogroup";
    const struct {
        const char* text;
        std::optional<Autogroup> expected;
    } cases[] = {
        {"/autogroup-25 nice 19\n", Autogroup{"/autogroup-25", 19}},
        {"/autogroup-3 nice -5\n", Autogroup{"/autogroup-3", -5}},
        {"/autogroup-3 niceness 4\n", std::nullopt},
        {"/other-3 nice 4\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(file, c.text);
        EXPECT_EQ(autogroupOf(kPid, scratch.path()), c.expected);
    }
}

}  // namespace
}  // namespace orvalen
