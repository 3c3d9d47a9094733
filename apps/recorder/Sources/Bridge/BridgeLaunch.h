// BridgeLaunch.h: how the model bridge process is started: the interpreter runs mlx_bridge.py in
// VLM mode with the given environment, reading nothing (standard input is /dev/null), in a process
// group of its own, and dies with the recorder; it runs as background work unless `qos` names a class that
// keeps the recorder's scheduling (see loweredScheduling()). The adapter launches it this way, and so does
// the parent-death test.
#pragma once

#include <Bridge/BridgeLaunchExperimentConfig.h>
#include <Foundation/Subprocess.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::bridge {

Subprocess::Launch bridgeLaunch(const std::filesystem::path& interpreter, const std::string& bridgePath,
                                std::vector<std::string> environment, std::optional<LaunchQoS> qos);

}  // namespace orvalen::bridge
