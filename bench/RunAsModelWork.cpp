// RunAsModelWork: runs a program the way the recorder starts the model's work, as the current
// ORVALEN_BRIDGE_LAUNCH_QOS sets it (background work when unset), for benchmarks that start the model
// bridge themselves: bench/foreground_share.py starts mlx_bridge.py through it. Everything comes from
// the recorder's own code: bridgeLaunch() decides the session of its own (with its autogroup's nice
// value where autogroups decide) and the threads' scheduling, which this process applies to itself
// before exec as Subprocess applies them between fork and exec; placeBridge() then asks the user's
// service manager for a scope where its cgroups decide, for this process, which exec keeps. Says on
// standard error where the program runs ("RunAsModelWork: scheduling group: …").
//
// Usage: RunAsModelWork <program> [arguments...]   (the program gets this environment)
// Exit status: the program's, or 127 when it cannot be started (or this process leads a process
// group, which a session of its own needs it not to), 2 for a usage error.
#include <Bridge/BridgeLaunch.h>
#include <Bridge/BridgeLaunchExperimentConfig.h>
#include <Bridge/BridgeSchedulingGroup.h>
#include <Foundation/LoweredScheduling.h>
#include <Foundation/SchedulingGroups.h>
#include <Platform/ServiceManagerScopes.systemd.adapter.h>

#include <QCoreApplication>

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
    const auto qos = BridgeLaunchExperimentConfig::current().launchQoS;
    const orvalen::SchedulingGroup group = orvalen::schedulingGroupOf(::getpid());
    const auto launch = bridgeLaunch(argv[1], {}, {}, qos, group);
    if (launch.ownSession && !orvalen::enterSessionOfItsOwn(launch.ownSession->autogroupNiceness)) {
        std::fprintf(stderr, "RunAsModelWork: no session of its own: %s\n", std::strerror(errno));
        return 127;
    }
    if (launch.scheduling) {
        orvalen::lowerCallingThread(*launch.scheduling);
    }
    {
        // QtDBus wants an application object before its first connection; it sees none of the
        // program's arguments.
        int qtArgumentCount = 1;
        char* qtArguments[] = {argv[0], nullptr};
        QCoreApplication application(qtArgumentCount, qtArguments);
        orvalen::platform::SystemdServiceManagerScopes serviceManager;
        const auto outcome = placeBridge(::getpid(), qos, group, &serviceManager);
        std::fprintf(stderr, "RunAsModelWork: scheduling group: %s\n", outcome.placement.c_str());
        if (outcome.mayTake) {
            std::fprintf(stderr, "RunAsModelWork: %s\n", outcome.mayTake->c_str());
        }
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "RunAsModelWork: cannot start %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
