// BridgeLauncher: a stand-in for the recorder in the parent-death test. Launches the bridge as the
// adapter does (bridgeLaunch through Subprocess) from a short-lived thread that has ended before
// the bridge prints its ready line, so a bridge tied to the thread that started it would never get
// that far. Prints "bridge <pid>" once
// the ready line came, then waits to be killed.
//
// Usage: BridgeLauncher <interpreter> <bridge script>   (the bridge gets this program's environment)
// Exit status: 1 when the bridge ended before its ready line or could not be started, 2 for a usage
// error; otherwise it never exits on its own.
#include <Bridge/BridgeLaunch.h>
#include <Foundation/SchedulingGroups.h>
#include <Foundation/Subprocess.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

namespace {
constexpr const char* kReadyLine = "\"status\": \"ready\"";
}  // namespace

int main(int argc, char** argv) {
    using orvalen::Subprocess;
    if (argc != 3) {
        std::fprintf(stderr, "usage: BridgeLauncher <interpreter> <bridge script>\n");
        return 2;
    }
    const auto launch =
        orvalen::bridge::bridgeLaunch(argv[1], argv[2], orvalen::currentEnvironmentEntries(),
                                      orvalen::bridge::BridgeLaunchExperimentConfig::current().launchQoS,
                                      orvalen::schedulingGroupOf(::getpid()));

    // Declared before the child, so they outlive its reader threads.
    std::mutex mutex;
    std::condition_variable changed;
    std::string output;
    bool ended = false;

    std::unique_ptr<Subprocess> child;
    std::thread starter([&] {
        try {
            child = Subprocess::spawn(launch);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "BridgeLauncher: cannot start the bridge: %s\n", error.what());
        }
    });
    starter.join();
    if (!child) {
        return 1;
    }

    child->startReaders({
        .onStdout =
            [&](std::string_view chunk) {
                std::lock_guard lock(mutex);
                output.append(chunk);
                changed.notify_all();
            },
        .onStdoutEnd =
            [&] {
                std::lock_guard lock(mutex);
                ended = true;
                changed.notify_all();
            },
        .onStderr = [](std::string_view chunk) { std::fwrite(chunk.data(), 1, chunk.size(), stderr); },
    });
    {
        std::unique_lock lock(mutex);
        const auto readySeen = [&] { return output.find(kReadyLine) != std::string::npos; };
        changed.wait(lock, [&] { return ended || readySeen(); });
        if (!readySeen()) {
            std::fprintf(stderr, "BridgeLauncher: the bridge ended before its ready line\n");
            return 1;
        }
    }
    std::printf("bridge %d\n", static_cast<int>(child->pid()));
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
