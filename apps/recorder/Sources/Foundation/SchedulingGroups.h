// SchedulingGroups.h: the groups the kernel shares the processors between before it shares a group's
// part between the group's threads, and the group a process competes in. On a processor that two
// groups want, each gets its share (half of it at equal weights) however their threads are scheduled:
// a thread's policy and nice value (LoweredScheduling.h) order it only among the threads of its own
// group. So an idle-class thread yields to every program of its own group and to none of another's.
//
// Two kinds of group decide on Linux; where neither does, every thread competes with every other:
//   - cpu cgroups. Below the root of cgroup v2, a cgroup competes as a group of its own once the
//     "cpu" controller is enabled for it (its cgroup.controllers lists "cpu"): systemd enables it for
//     the slices of the user's service manager (app.slice, session.slice, background.slice) and for
//     any unit given a CPUWeight. A process competes as its nearest such cgroup, its threads flat
//     with every other process in it. Below the root of cgroup v1's cpu hierarchy, each cgroup is one.
//     A cgroup's weight (cpu.weight, or cpu.idle) sets its share against its siblings;
//   - autogroups (sched(7)). For the processes in the root cpu group, while
//     /proc/sys/kernel/sched_autogroup_enabled is 1, every session (setsid(2)) is a group, named in
//     /proc/<pid>/autogroup together with its nice value, which the session's owner may raise.
//
// Only reads /proc and the cgroup file system, under `root` ("/" but in tests). Any thread; never
// throws: what cannot be read counts as absent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace orvalen {

enum class SchedulingGroupKind {
    none,       // no groups: every thread competes with every other
    cgroup,     // a cpu cgroup
    autogroup,  // its session's autogroup
};

struct SchedulingGroup {
    SchedulingGroupKind kind = SchedulingGroupKind::none;
    // The cgroup's path ("/user.slice/user-1000.slice/user@1000.service/app.slice") or the autogroup's
    // name ("/autogroup-25"); empty for none.
    std::string name;
    // For a cgroup v2 group below a user's service manager: the manager's own cgroup
    // ("/user.slice/user-1000.slice/user@1000.service"), between whose slices the cpu controller divides
    // the user's share. None when the group is that cgroup itself or lies outside every manager.
    std::optional<std::string> userManagerCgroup;

    friend bool operator==(const SchedulingGroup&, const SchedulingGroup&) = default;
};

// The group `pid` competes in now.
SchedulingGroup schedulingGroupOf(pid_t pid, const std::filesystem::path& root = "/");

// For the log: "no scheduling groups", "the cgroup /user.slice/…/app.slice", "the autogroup
// /autogroup-25 of its session".
std::string describe(const SchedulingGroup& group);

// A process's autogroup as /proc/<pid>/autogroup names it ("/autogroup-25 nice 19"); none where the
// kernel keeps none or the process is gone.
struct Autogroup {
    std::string name;
    int niceness = 0;

    friend bool operator==(const Autogroup&, const Autogroup&) = default;
};
std::optional<Autogroup> autogroupOf(pid_t pid, const std::filesystem::path& root = "/");

}  // namespace orvalen
