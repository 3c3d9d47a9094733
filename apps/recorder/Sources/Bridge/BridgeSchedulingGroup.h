// BridgeSchedulingGroup.h: the bridge's place among the scheduling groups (SchedulingGroups.h), the
// half of running it as background work that the scheduling of its threads (BridgeLaunch.h) cannot
// do: an idle-class bridge yields to the programs of its own group only, and beside a busy program of
// another group it takes its group's share, half of each processor at equal weights.
//
//   - Where autogroups decide the recorder's share, the launch gives the bridge a session of its own
//     with its autogroup at nice 19 (in the child, before exec); its start reads that back here.
//   - Where the cgroups of the user's service manager decide it, the start asks the manager for a
//     scope of the bridge's own marked idle (CPUWeight=idle), in the manager's root slice: beside the
//     slices that hold the person's applications, the desktop's own processes and the background
//     services, so that it yields to all of them.
//   - Where neither can be had (no autogroups and no service manager above the recorder's cgroup, a
//     manager that refuses, a kernel that keeps the nice value), the bridge runs as before, in the
//     recorder's group, and the outcome says what it may take from the programs of other groups.
// The bridge's threads and children share its session and its cgroup, so they go where it goes.
// Under the interactive classes the bridge keeps the recorder's group, as it keeps its priority.
//
// On the bridge adapter's strand (and in RunAsModelWork); blocks at most the service manager's call.
#pragma once

#include <Bridge/BridgeLaunchExperimentConfig.h>
#include <Bridge/ServiceManagerScopes.port.h>
#include <Foundation/SchedulingGroups.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace orvalen::bridge {

// What a start asks of the system besides the child itself; tests play both.
struct BridgeSchedulingPorts {
    ServiceManagerScopes* serviceManager = nullptr;  // outlives its users; none: no manager is asked
    // The group the recorder competes in, read at every start.
    std::function<SchedulingGroup()> recorderGroup = [] { return schedulingGroupOf(::getpid()); };
};

struct BridgeGroupOutcome {
    // For the log line "Scheduling group: …": where the bridge runs.
    std::string placement;
    // Where the class lowers the bridge but it stays in the recorder's group: what it may take from
    // the programs of other groups, for the log.
    std::optional<std::string> mayTake;
};

// After the bridge (`bridge`, launched by bridgeLaunch() with the same `qos` and `recorderGroup`) has
// started. `root` stands for "/" in tests.
BridgeGroupOutcome placeBridge(pid_t bridge, std::optional<LaunchQoS> qos,
                               const SchedulingGroup& recorderGroup, ServiceManagerScopes* serviceManager,
                               const std::filesystem::path& root = "/");

// "orvalen-analysis-4242.scope".
std::string bridgeScopeName(pid_t bridge);

}  // namespace orvalen::bridge
