// BridgeSchedulingGroup.cpp: see BridgeSchedulingGroup.h.
#include "BridgeSchedulingGroup.h"

#include <Foundation/LoweredScheduling.h>

namespace orvalen::bridge {
namespace {

std::string cpuWeightText(std::uint64_t weight) {
    return weight == kIdleCpuWeight ? std::string("idle") : std::to_string(weight);
}

std::string whatItMayTake(const SchedulingGroup& recorderGroup) {
    const bool sessions = recorderGroup.kind == SchedulingGroupKind::autogroup;
    return std::string("Beside a busy program ") +
           (sessions ? "of another session" : "outside " + describe(recorderGroup)) +
           ", the bridge may take up to half of each processor it computes on: it yields only to the "
           "programs " +
           (sessions ? "of the recorder's session" : "in that cgroup");
}

BridgeGroupOutcome stayInTheRecordersGroup(const SchedulingGroup& recorderGroup, const std::string& why) {
    return {"the recorder's, " + describe(recorderGroup) + " (" + why + ")", whatItMayTake(recorderGroup)};
}

BridgeGroupOutcome readBackTheAutogroup(pid_t bridge, const LoweredGroup& lowered,
                                        const SchedulingGroup& recorderGroup,
                                        const std::filesystem::path& root) {
    const auto autogroup = autogroupOf(bridge, root);
    if (!autogroup) {
        return stayInTheRecordersGroup(recorderGroup, "the bridge's autogroup cannot be read");
    }
    if (autogroup->name == recorderGroup.name) {
        return stayInTheRecordersGroup(recorderGroup, "the bridge did not get a session of its own");
    }
    if (autogroup->niceness < lowered.autogroupNiceness) {
        return {"a session of its own, but its autogroup " + autogroup->name + " stays at nice " +
                    std::to_string(autogroup->niceness) + " (the kernel refused nice " +
                    std::to_string(lowered.autogroupNiceness) + ")",
                whatItMayTake(recorderGroup)};
    }
    return {"a session of its own, with its autogroup " + autogroup->name + " at nice " +
                std::to_string(autogroup->niceness),
            std::nullopt};
}

BridgeGroupOutcome askForAScope(pid_t bridge, const LoweredGroup& lowered,
                                const SchedulingGroup& recorderGroup, ServiceManagerScopes* serviceManager) {
    if (!recorderGroup.userManagerCgroup) {
        return stayInTheRecordersGroup(recorderGroup, "no service manager of the user's divides it");
    }
    if (serviceManager == nullptr) {
        return stayInTheRecordersGroup(recorderGroup, "no service manager to ask");
    }
    const ScopeRequest request{bridgeScopeName(bridge), "-.slice",
                               "Orvalen's analysis of the screen (the model bridge), as background work",
                               bridge, lowered.cpuWeight};
    const ScopeOutcome outcome = serviceManager->startScope(request);
    if (!outcome.started) {
        return stayInTheRecordersGroup(recorderGroup,
                                       "the user's service manager made no scope: " + outcome.failure);
    }
    return {"a scope of its own from the user's service manager, " + request.unitName +
                " at CPUWeight=" + cpuWeightText(outcome.cpuWeight) + ", in the manager's root slice (" +
                *recorderGroup.userManagerCgroup + ")",
            std::nullopt};
}

}  // namespace

std::string bridgeScopeName(pid_t bridge) {
    return "orvalen-analysis-" + std::to_string(bridge) + ".scope";
}

BridgeGroupOutcome placeBridge(pid_t bridge, std::optional<LaunchQoS> qos,
                               const SchedulingGroup& recorderGroup, ServiceManagerScopes* serviceManager,
                               const std::filesystem::path& root) {
    const auto lowered = loweredGroup(qos);
    if (!lowered) {
        return {"the recorder's, " + describe(recorderGroup) +
                    " (ORVALEN_BRIDGE_LAUNCH_QOS=" + toString(*qos) + " keeps its priority)",
                std::nullopt};
    }
    switch (recorderGroup.kind) {
        case SchedulingGroupKind::none:
            break;
        case SchedulingGroupKind::autogroup:
            return readBackTheAutogroup(bridge, *lowered, recorderGroup, root);
        case SchedulingGroupKind::cgroup:
            return askForAScope(bridge, *lowered, recorderGroup, serviceManager);
    }
    return {
        "none on this system (every thread competes with every other, so its scheduling class alone "
        "orders the bridge behind the person's programs)",
        std::nullopt};
}

}  // namespace orvalen::bridge
