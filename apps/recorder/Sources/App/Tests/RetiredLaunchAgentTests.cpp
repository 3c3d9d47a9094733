// RetiredLaunchAgentTests.cpp: a leftover user service of an older installation is disabled with a
// real (stand-in) systemctl program and removed, its autostart entry removed, and the recorder's own
// login item left alone. The stand-in is a shell script in the test's home that records its
// arguments, started through the recorder's process runner.
#include <App/StartUp/RetiredLaunchAgent.h>

#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/RunBlocking.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <asio.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using ::orvalen::testing::ManualTaskClock;
using ::orvalen::testing::MapEnvironment;
using ::orvalen::testing::runBlocking;
using ::orvalen::testing::ScopedLogCapture;
using ::orvalen::testing::TemporaryHome;

const char* const kFoundLine =
    "[orvalen-recorder] Found the service of an older installation (com.orvalen.capture) — removing it";
const char* const kRemovedLine = "[orvalen-recorder] The older installation's service is removed";

struct RetireCase {
    const char* name;
    bool unitLeftOver;
    bool autostartEntryLeftOver;
    bool systemctlInstalled;
    std::optional<std::string> expectedSystemctlArguments;  // nullopt: systemctl must not run
    std::vector<std::string> expectedLines;                 // every "[orvalen-recorder]" line, in order
};

class RetiredLaunchAgentTest : public ::testing::Test {
protected:
    fs::path configFolder() const { return home_.path() / ".config"; }
    fs::path recordedArguments() const { return home_.path() / "systemctl-arguments"; }

    // A systemctl that appends its arguments, space-separated, to a file.
    fs::path writeStandInSystemctl() const {
        const fs::path program = home_.writeFile(
            "bin/systemctl", "#!/bin/sh\necho \"$@\" >> '" + recordedArguments().string() + "'\n");
        ::chmod(program.c_str(), 0755);
        return program;
    }

    void retire(const Environment& environment) {
        asio::io_context context;
        runBlocking(context, RetiredLaunchAgent::retire({posixProcessSpawner(), clock_}, environment));
    }

    TemporaryHome home_;
    ManualTaskClock clock_;
};

TEST_F(RetiredLaunchAgentTest, LeftoversAreRetiredAndTheLoginItemIsKept) {
    const RetireCase cases[] = {
        {"a unit and an autostart entry",
         true,
         true,
         true,
         "--user disable --now com.orvalen.capture.service",
         {kFoundLine, kRemovedLine}},
        {"only the unit",
         true,
         false,
         true,
         "--user disable --now com.orvalen.capture.service",
         {kFoundLine, kRemovedLine}},
        {"only the autostart entry: no service manager needed",
         false,
         true,
         true,
         std::nullopt,
         {kFoundLine, kRemovedLine}},
        {"nothing left over: nothing run, nothing said", false, false, true, std::nullopt, {}},
        {"no systemctl: said once, and the files go all the same",
         true,
         true,
         false,
         std::nullopt,
         {kFoundLine, "[orvalen-recorder] systemctl could not be started to stop it: ", kRemovedLine}},
    };
    for (const RetireCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(configFolder());
        fs::remove(recordedArguments());
        const fs::path unit = configFolder() / "systemd" / "user" / "com.orvalen.capture.service";
        const fs::path oldEntry = configFolder() / "autostart" / "com.orvalen.capture.desktop";
        const fs::path loginItem = home_.writeFile(".config/autostart/orvalen.desktop", "[Desktop Entry]\n");
        if (c.unitLeftOver) {
            home_.writeFile(".config/systemd/user/com.orvalen.capture.service", "[Service]\n");
        }
        if (c.autostartEntryLeftOver) {
            home_.writeFile(".config/autostart/com.orvalen.capture.desktop", "[Desktop Entry]\n");
        }
        const fs::path systemctl =
            c.systemctlInstalled ? writeStandInSystemctl() : home_.path() / "bin" / "no-such-systemctl";
        const MapEnvironment environment(
            {{"HOME", home_.path().string()}, {"ORVALEN_SYSTEMCTL_PATH", systemctl.string()}});

        ScopedLogCapture log;
        retire(environment);

        EXPECT_FALSE(fs::exists(fs::symlink_status(unit)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(oldEntry)));
        EXPECT_EQ(TemporaryHome::readFile(loginItem), "[Desktop Entry]\n");
        if (c.expectedSystemctlArguments) {
            EXPECT_EQ(TemporaryHome::readFile(recordedArguments()), *c.expectedSystemctlArguments + "\n");
        } else {
            EXPECT_FALSE(fs::exists(recordedArguments()));
        }
        const std::vector<std::string> lines = log.messagesStartingWith("[orvalen-recorder]");
        ASSERT_EQ(lines.size(), c.expectedLines.size()) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(c.expectedLines[i], 0), 0u) << lines[i];
        }
    }
}

}  // namespace
}  // namespace orvalen::app
