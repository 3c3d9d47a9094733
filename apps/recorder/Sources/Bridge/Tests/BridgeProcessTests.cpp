// BridgeProcessTests.cpp: the bridge process does not outlive the process that launched it. A real
// launcher (Helpers/BridgeLauncher) starts the real bridge script with its test backend and is then
// killed with SIGKILL, as a crashed or killed recorder would be.
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/BridgeTestPriority.h>
#include <OrvalenTestSupport/CheckoutPaths.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvalen::bridge {
namespace {

using namespace std::chrono_literals;
using orvalen::testing::ChildProcess;

// Orphans of our children are handed to this process instead of init, so the test can reap the
// bridge itself and see how it ended.
class SubreaperScope {
public:
    SubreaperScope() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~SubreaperScope() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    SubreaperScope(const SubreaperScope&) = delete;
    SubreaperScope& operator=(const SubreaperScope&) = delete;
};

// The wait status of pid once it has ended, or nullopt at the deadline.
std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds timeout) {
    ::orvalen::testing::PacedDeadline deadline(timeout);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        if (deadline.passed()) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
}

TEST(BridgeProcessSlow, TheBridgeDiesWithTheProcessThatLaunchedIt) {
    SubreaperScope subreaper;
    char pattern[] = "/tmp/obXXXXXX";
    const std::filesystem::path socketFolder = ::mkdtemp(pattern);
    ChildProcess launcher({(executablePath().parent_path() / "BridgeLauncher").string(), "/usr/bin/python3",
                           testing::bridgeTestBackendScript().string()},
                          {{testing::kBridgeLaunchQosVariable, testing::kBridgeAtTestPriority},
                           {"ORVALEN_VLM_MODEL", "/models/test-vlm"},
                           {"ORVALEN_MLX_SOCKET_PATH", (socketFolder / "rec-vlm.sock").string()}});
    // The launcher started the bridge from a thread that ended at once: the bridge lives on.
    ASSERT_TRUE(launcher.waitForOutput("\n", 30s)) << "the bridge did not start or did not stay";
    const std::string line = launcher.standardOutputSoFar();
    ASSERT_TRUE(line.starts_with("bridge ")) << line;
    const pid_t bridgePid = std::stoi(line.substr(7));
    // A terminal's Ctrl+C goes to the launcher's process group; the bridge is in one of its own, so
    // only the launcher (the recorder) decides when it ends.
    EXPECT_EQ(::getpgid(bridgePid), bridgePid);
    EXPECT_NE(::getpgid(bridgePid), ::getpgid(launcher.pid()));

    launcher.signal(SIGKILL);
    ASSERT_TRUE(launcher.waitFor(10s).has_value());
    const auto status = reapWithin(bridgePid, 2s);
    if (!status) {
        ::kill(bridgePid, SIGKILL);
        reapWithin(bridgePid, 10s);
    }
    std::filesystem::remove_all(socketFolder);
    ASSERT_TRUE(status.has_value()) << "the bridge outlived its launcher by two seconds";
    // Killed by the kernel's parent-death signal, not ended by the script's own parent watch.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "wait status " << *status;
}

}  // namespace
}  // namespace orvalen::bridge
