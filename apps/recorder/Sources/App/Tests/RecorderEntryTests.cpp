// RecorderEntryTests.cpp: the recorder program as a real child process with a temporary home: it
// says why it cannot capture without an X display; under Xvfb it starts up in order (migrations
// applied, data folder private), lets only one recorder run, takes the path without screen
// capture access when the display refuses it, and ends in an orderly way on SIGTERM and SIGINT.
// Every child gets its PATH folders inside its home, so the query tool is never linked elsewhere.
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace orvalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::EnvironmentOverrides;
using testing::TemporaryHome;
using testing::XvfbServer;

constexpr auto kStartUpTimeout = 30s;
// The shutdown's own bound is 2 s; the rest is the process ending and the test noticing.
constexpr auto kQuitLimit = 5s;

std::string recorderPath() {
    return (executablePath().parent_path() / "orvalen").string();
}

EnvironmentOverrides recorderEnvironment(const TemporaryHome& home, std::optional<std::string> display) {
    return {{"DISPLAY", std::move(display)},
            {"HOME", home.path().string()},
            {"ORVALEN_PATH_FOLDERS", (home.path() / "bin").string()},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"ORVALEN_TEST_DENY_SCREEN_CAPTURE", std::nullopt}};
}

// The "[orvalen-recorder] ..." part of each line of a recorder's output that has one, in order.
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

// Sends `signalNumber` and waits for the orderly end: exit status 0 within kQuitLimit.
ChildProcess::Exit quit(ChildProcess& recorder, int signalNumber) {
    const auto sent = std::chrono::steady_clock::now();
    recorder.signal(signalNumber);
    const auto exit = recorder.waitFor(kQuitLimit);
    EXPECT_TRUE(exit) << "the recorder did not end within " << kQuitLimit.count() << " s";
    if (!exit) {
        return {};
    }
    EXPECT_LT(std::chrono::steady_clock::now() - sent, kQuitLimit);
    EXPECT_TRUE(exit->exited) << "ended by signal " << exit->code;
    EXPECT_EQ(exit->code, 0);
    return *exit;
}

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(RecorderEntry, WithoutADisplayItExplainsAndFails) {
    TemporaryHome home;
    ChildProcess recorder({recorderPath()}, recorderEnvironment(home, std::nullopt));
    const auto exit = recorder.waitFor(kStartUpTimeout);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->code, 1);
    EXPECT_NE(
        exit->standardOutput.find("] [orvalen-recorder] Build: version=0.6.6-beta bundle=0.6.6-beta commit="),
        std::string::npos)
        << exit->standardOutput;
    EXPECT_NE(exit->standardOutput.find("[orvalen-recorder] Cannot capture the screen: no X display"),
              std::string::npos)
        << exit->standardOutput;
    // Nothing of the start-up ran.
    EXPECT_FALSE(fs::exists(home.orvalenFolder() / "orvalen.db"));
    EXPECT_FALSE(fs::exists(home.orvalenFolder() / "recorder.lock"));
    // The log file has the same lines, in the temporary home.
    const auto logged = TemporaryHome::readFile(home.orvalenFolder() / "logs" / "recorder.log");
    EXPECT_NE(logged.find("[orvalen-recorder] Cannot capture the screen"), std::string::npos) << logged;
}

class RecorderEntrySlow : public ::testing::Test {
protected:
    XvfbServer xvfb_;
};

TEST_F(RecorderEntrySlow, StartsUpInOrderAndQuitsInAnOrderlyWayOnEitherSignal) {
    for (const auto& [signalNumber, line] :
         {std::pair{SIGTERM, "[orvalen-recorder] SIGTERM — shutting down"},
          std::pair{SIGINT, "[orvalen-recorder] SIGINT — shutting down"}}) {
        SCOPED_TRACE(line);
        TemporaryHome home;
        home.writeFile(".orvalen/.env", "ORVALEN_PHASH_THRESHOLD=6\n");
        ::chmod(home.orvalenFolder().c_str(), 0755);  // as an older recorder may have left it
        auto environment = recorderEnvironment(home, xvfb_.display());
        environment["ORVALEN_PHASH_THRESHOLD"] = std::nullopt;
        ChildProcess recorder({recorderPath()}, environment);
        ASSERT_TRUE(recorder.waitForOutput("[orvalen-recorder] Database ready", kStartUpTimeout))
            << recorder.standardOutputSoFar();

        const std::string database = (home.orvalenFolder() / "orvalen.db").string();
        const auto exit = quit(recorder, signalNumber);
        EXPECT_NE(exit.standardOutput.find("[ConfigLoader] Loaded 1 variables from .env: ORVALEN_PHASH_THRESHOLD"),
                  std::string::npos)
            << exit.standardOutput;
        const std::vector<std::string> lines = recorderLines(exit.standardOutput);
        ASSERT_EQ(lines.size(), 7u) << exit.standardOutput;
        EXPECT_EQ(lines[0].rfind("[orvalen-recorder] Build: version=", 0), 0u);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
                  (std::vector<std::string>{"[orvalen-recorder] Applied 7 migration(s). Schema version: 24",
                                            "[orvalen-recorder] Screen capture access: granted",
                                            "[orvalen-recorder] Opening database at " + database,
                                            "[orvalen-recorder] Database ready", line,
                                            "[orvalen-recorder] applicationWillTerminate — cleaning up"}));

        EXPECT_EQ(testing::queryRows(fs::path(database), "PRAGMA user_version"), std::vector<std::string>{"24"});
        EXPECT_EQ(modeOf(home.orvalenFolder()), 0700u);
        EXPECT_EQ(modeOf(home.orvalenFolder() / "recorder.lock"), 0600u);
        for (const char* folder : {"frames", "logs", "artifacts", "scripts"}) {
            EXPECT_TRUE(fs::is_directory(home.orvalenFolder() / folder)) << folder;
        }
        EXPECT_TRUE(fs::is_regular_file(home.orvalenFolder() / "bin" / "orvalen-query"));
    }
}

TEST_F(RecorderEntrySlow, ASecondRecorderLeavesAtOnceAndTheFirstRunsOn) {
    TemporaryHome home;
    ChildProcess first({recorderPath()}, recorderEnvironment(home, xvfb_.display()));
    ASSERT_TRUE(first.waitForOutput("[orvalen-recorder] Database ready", kStartUpTimeout))
        << first.standardOutputSoFar();
    const auto databaseWritten = fs::last_write_time(home.orvalenFolder() / "orvalen.db");

    ChildProcess second({recorderPath()}, recorderEnvironment(home, xvfb_.display()));
    const auto secondExit = second.waitFor(kStartUpTimeout);
    ASSERT_TRUE(secondExit);
    EXPECT_TRUE(secondExit->exited);
    EXPECT_EQ(secondExit->code, 0);
    const std::vector<std::string> lines = recorderLines(secondExit->standardOutput);
    ASSERT_EQ(lines.size(), 3u) << secondExit->standardOutput;
    EXPECT_EQ(lines[1], "[orvalen-recorder] Another instance is already running. Exiting.");
    EXPECT_EQ(lines[2], "[orvalen-recorder] applicationWillTerminate — cleaning up");
    EXPECT_EQ(secondExit->standardOutput.find("[CLIInstaller]"), std::string::npos) << "it installed nothing";
    EXPECT_EQ(fs::last_write_time(home.orvalenFolder() / "orvalen.db"), databaseWritten);

    EXPECT_FALSE(first.waitFor(0ms)) << "the first recorder still runs";
    quit(first, SIGTERM);
}

TEST_F(RecorderEntrySlow, WhenTheDisplayRefusesCaptureItWaitsForAccessWithoutCapturing) {
    TemporaryHome home;
    auto environment = recorderEnvironment(home, xvfb_.display());
    environment["ORVALEN_TEST_DENY_SCREEN_CAPTURE"] = "1";
    ChildProcess recorder({recorderPath()}, environment);
    ASSERT_TRUE(recorder.waitForOutput("Resetting TCC state...", kStartUpTimeout)) << recorder.standardOutputSoFar();
    const auto exit = quit(recorder, SIGTERM);
    const std::vector<std::string> lines = recorderLines(exit.standardOutput);
    ASSERT_EQ(lines.size(), 6u) << exit.standardOutput;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"[orvalen-recorder] Screen capture access not granted. Resetting TCC state...",
                                        "[orvalen-recorder] X11 keeps no screen capture decision to reset",
                                        "[orvalen-recorder] SIGTERM — shutting down",
                                        "[orvalen-recorder] applicationWillTerminate — cleaning up"}));
    EXPECT_TRUE(fs::exists(home.orvalenFolder() / "orvalen.db")) << "the database is migrated all the same";
    EXPECT_TRUE(fs::is_empty(home.orvalenFolder() / "frames"));
}

}  // namespace
}  // namespace orvalen
