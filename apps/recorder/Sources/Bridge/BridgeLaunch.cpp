// BridgeLaunch.cpp: see BridgeLaunch.h.
#include "BridgeLaunch.h"

#include <csignal>
#include <utility>

namespace orvalen::bridge {

Subprocess::Launch bridgeLaunch(const std::filesystem::path& interpreter, const std::string& bridgePath,
                                std::vector<std::string> environment, std::optional<LaunchQoS> qos) {
    Subprocess::Launch launch{interpreter, {bridgePath, "--mode", "vlm"}, std::move(environment)};
    launch.standardInput = StandardInput::nullDevice;
    // The bridge holds the model's memory and a socket that only this recorder uses: when the
    // recorder dies without stopping it (SIGKILL, a crash), the kernel kills the bridge too. SIGKILL
    // rather than SIGTERM because nobody is left to talk to, and a bridge busy inside the model
    // could not run a Python handler soon; the socket file it leaves is removed at the next start.
    launch.parentDeathSignal = SIGKILL;
    // Ctrl+C in the recorder's terminal must not end the bridge under a request before the recorder
    // has begun its orderly quit (which then costs that request's frames a try): the recorder ends it.
    launch.ownProcessGroup = true;
    launch.scheduling = loweredScheduling(qos);
    return launch;
}

}  // namespace orvalen::bridge
