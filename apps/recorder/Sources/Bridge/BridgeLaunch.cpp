// BridgeLaunch.cpp: see BridgeLaunch.h.
#include "BridgeLaunch.h"

#include <csignal>
#include <utility>

namespace orvalen::bridge {

Subprocess::Launch bridgeLaunch(const std::filesystem::path& interpreter, const std::string& bridgePath,
                                std::vector<std::string> environment, std::optional<LaunchQoS> qos,
                                const SchedulingGroup& recorderGroup) {
    Subprocess::Launch launch{interpreter, {bridgePath, "--mode", "vlm"}, std::move(environment)};
    launch.standardInput = StandardInput::nullDevice;
    // The bridge holds the model's memory and a socket that only this recorder uses: when the
    // recorder dies without stopping it (SIGKILL, a crash), the kernel kills the bridge too. SIGKILL
    // rather than SIGTERM because nobody is left to talk to, and a bridge busy inside the model
    // could not run a Python handler soon; the socket file it leaves is removed at the next start.
    launch.parentDeathSignal = SIGKILL;
    // Ctrl+C in the recorder's terminal must not end the bridge under a request before the recorder
    // has begun its orderly quit (which then costs that request's frames a try): the recorder ends it.
    // A session of its own keeps it out of the terminal's process groups too.
    if (const auto group = loweredGroup(qos)) {
        // Where autogroups decide, the session is the bridge's own group, at nice 19: beside a busy
        // program of the person's, in the session of a terminal or an application, it then gets what a
        // nice-19 program gets beside it, instead of half of the processor.
        const bool autogroupsDecide = recorderGroup.kind == SchedulingGroupKind::autogroup;
        launch.ownSession = Subprocess::Launch::OwnSession{
            autogroupsDecide ? std::optional<int>(group->autogroupNiceness) : std::nullopt};
    } else {
        launch.ownProcessGroup = true;
    }
    launch.scheduling = loweredScheduling(qos);
    return launch;
}

}  // namespace orvalen::bridge
