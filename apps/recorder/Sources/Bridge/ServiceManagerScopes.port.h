// ServiceManagerScopes.port.h: the user's service manager, asked to move a running process into a
// transient scope of its own: a cgroup that the manager makes and removes once the process and its
// children have ended, with the cpu weight asked for. Only the manager may make cgroups beside the
// ones of the person's programs (the slices of its own cgroup), and a cgroup's weight counts only
// against its siblings (SchedulingGroups.h). The bridge's start asks for one where the manager's
// cgroups decide the recorder's share (BridgeSchedulingGroup.h).
//
// Implemented by SystemdServiceManagerScopes (Platform/ServiceManagerScopes.systemd.adapter.h);
// tests play it. Called on the bridge adapter's strand; blocks at most the manager's answer.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace orvalen::bridge {

struct ScopeRequest {
    std::string unitName;     // "orvalen-analysis-4242.scope"
    std::string slice;        // the slice it is made in: "-.slice" is the manager's own cgroup
    std::string description;  // what the manager's listings show
    pid_t pid = 0;
    std::uint64_t cpuWeight = 100;  // kIdleCpuWeight (LoweredScheduling.h): idle
};

struct ScopeOutcome {
    bool started = false;
    // What the manager took: the weight asked for, or the lowest number it accepts where it knows
    // no "idle".
    std::uint64_t cpuWeight = 100;
    std::string failure;  // why no scope was made, when none was
};

class ServiceManagerScopes {
public:
    virtual ~ServiceManagerScopes() = default;
    virtual ScopeOutcome startScope(const ScopeRequest& request) = 0;
};

}  // namespace orvalen::bridge
