// RecorderProcess.cpp: see RecorderProcess.h.
#include "RecorderProcess.h"

#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/BridgeTestPriority.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <utility>

namespace orvalen::app::testing {

using ::orvalen::testing::ChildProcess;
using ::orvalen::testing::EnvironmentOverrides;
using ::orvalen::testing::TemporaryHome;

std::string recorderPath() {
    return (executablePath().parent_path() / "orvalen").string();
}

EnvironmentOverrides recorderEnvironment(const TemporaryHome& home, std::optional<std::string> display,
                                         std::optional<std::string> busAddress) {
    const std::string noBus = "unix:path=" + (home.path() / "no-bus").string();
    // No Wayland session, whatever the test runs in: the capture is the X server's at `display`.
    return {{"DISPLAY", std::move(display)},
            {"XDG_SESSION_TYPE", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"HOME", home.path().string()},
            {"ORVALEN_PATH_FOLDERS", (home.path() / "bin").string()},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt},
            {"ORVALEN_TEST_DENY_SCREEN_CAPTURE", std::nullopt},
            {"ORVALEN_ASSET_BASE_URL", "http://127.0.0.1:1/"},
            {"ORVALEN_DEV_MODE", std::nullopt},
            {::orvalen::testing::kBridgeLaunchQosVariable, ::orvalen::testing::kBridgeAtTestPriority},
            {"DBUS_SESSION_BUS_ADDRESS", busAddress.value_or(noBus)},
            {"DBUS_SYSTEM_BUS_ADDRESS", busAddress.value_or(noBus)}};
}

std::vector<std::string> recorderLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        if (const auto at = line.find("[orvalen-recorder] "); at != std::string::npos) {
            lines.push_back(line.substr(at));
        }
    }
    return lines;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::string queryToolPath() {
    return (executablePath().parent_path() / "orvalen-query").string();
}

nlohmann::json queryStatus(const TemporaryHome& home) {
    ChildProcess status({queryToolPath(), "status", "--json"}, {{"HOME", home.path().string()}});
    const auto exit = status.waitFor(kStartUpTimeout);
    return exit && exit->exited ? nlohmann::json::parse(exit->standardOutput, nullptr, false)
                                : nlohmann::json();
}

std::string queryTopScreen(const TemporaryHome& home) {
    ChildProcess top({queryToolPath(), "top"}, {{"HOME", home.path().string()}});
    if (!top.waitForOutput("Press Ctrl+C to exit", kStartUpTimeout)) {
        return "";
    }
    top.signal(SIGINT);
    const auto exit = top.waitFor(kStartUpTimeout);
    return exit ? exit->standardOutput : "";
}

ChildProcess::Exit quit(ChildProcess& recorder, int signalNumber) {
    const auto sent = std::chrono::steady_clock::now();
    recorder.signal(signalNumber);
    const auto exit = recorder.waitFor(kQuitLimit);
    EXPECT_TRUE(exit) << "the recorder did not end within " << kQuitLimit.count() << " s";
    if (!exit) {
        return {};
    }
    EXPECT_LT(std::chrono::steady_clock::now() - sent, kQuitLimit);
    EXPECT_TRUE(exit->exited && exit->code == 0)
        << (exit->exited ? "exited with status " : "ended by signal ") << exit->code << "\n"
        << exit->standardOutput << exit->standardError;
    return *exit;
}

}  // namespace orvalen::app::testing
