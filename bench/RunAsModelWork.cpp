// RunAsModelWork: runs a program with the scheduling the recorder gives the model's work, as the
// current ORVALEN_BRIDGE_LAUNCH_QOS sets it (background work when unset), for benchmarks that start
// the model bridge themselves: bench/foreground_share.py starts mlx_bridge.py through it. The
// scheduling comes from the recorder's own code (loweredScheduling(), lowerCallingThread()), applied
// to this process's only thread before exec, as Subprocess applies it between fork and exec.
//
// Usage: RunAsModelWork <program> [arguments...]   (the program gets this environment)
// Exit status: the program's, or 127 when it cannot be started, 2 for a usage error.
#include <Bridge/BridgeLaunchExperimentConfig.h>
#include <Foundation/LoweredScheduling.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: RunAsModelWork <program> [arguments...]\n");
        return 2;
    }
    using namespace orvalen::bridge;
    if (const auto scheduling = loweredScheduling(BridgeLaunchExperimentConfig::current().launchQoS)) {
        orvalen::lowerCallingThread(*scheduling);
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "RunAsModelWork: cannot start %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
