// BridgeLaunch.h: how the model bridge process is started: the interpreter runs mlx_bridge.py in
// VLM mode with the given environment, reading nothing (standard input is /dev/null), and dies with
// the recorder. It runs as background work unless `qos` names a class that keeps the recorder's
// scheduling (see loweredScheduling()): then in a session of its own, and where autogroups decide
// the recorder's share (`recorderGroup`, SchedulingGroups.h) with that session's autogroup lowered
// before exec (loweredGroup()); a cgroup of its own is asked for after the start
// (BridgeSchedulingGroup.h). Under the interactive classes it runs in a process group of its own in
// the recorder's session. The adapter launches it this way, and so does the parent-death test.
#pragma once

#include <Bridge/BridgeLaunchExperimentConfig.h>
#include <Foundation/SchedulingGroups.h>
#include <Foundation/Subprocess.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::bridge {

Subprocess::Launch bridgeLaunch(const std::filesystem::path& interpreter, const std::string& bridgePath,
                                std::vector<std::string> environment, std::optional<LaunchQoS> qos,
                                const SchedulingGroup& recorderGroup);

}  // namespace orvalen::bridge
