// RecorderEntryTests.cpp: the recorder program as a real child process with a temporary home: it
// says why it cannot capture without an X display; under Xvfb it starts up in order (migrations
// applied, data folder private, the pipeline capturing without analysis while the runtime set-up
// fails against an asset host that refuses the connection), lets only one recorder run, takes the
// path without screen capture access when the display refuses it, pauses every capture for the
// desktop's lock (a session locked when it starts included) and the computer's sleep (logind played
// by the test on a private bus), and ends
// in an orderly way on SIGTERM and SIGINT, and on SIGHUP when its terminal is closed. Every child gets its
// PATH folders inside its home, so the query tool is never linked elsewhere, and the buses the test gives it
// or none.
#include "RecorderProcess.h"

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/FileMode.h>
#include <OrvalenTestSupport/PrivateDBusDaemon.h>
#include <OrvalenTestSupport/PseudoTerminalProcess.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/ReadOnlyFolder.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <OrvalenStatusFiles/PipelineSnapshot.h>
#include <OrvalenStatusFiles/RecorderLiveness.h>
#include <RecorderTestSupport/DesktopXClient.h>
#include <RecorderTestSupport/QtEvents.h>
#include <RecorderTestSupport/TestLogind.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace orvalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::kQuitLimit;
using app::testing::kStartUpTimeout;
using app::testing::quit;
using app::testing::recorderEnvironment;
using app::testing::recorderLines;
using app::testing::recorderPath;
using testing::ChildProcess;
using testing::permissionBits;
using testing::TemporaryHome;
using testing::XvfbServer;

// The first line of every start in these tests: an X display and no Wayland session.
constexpr const char* kX11BackEndLine =
    "[orvalen-recorder] Capture back end: X11 capture (no Wayland session in the environment)";
constexpr const char* kAssetsFailedLine =
    "[orvalen-recorder] VLM analysis will not be available until assets are configured";

// Takes the runtime set-up's two failure lines out of `lines` (they come whenever the fetch fails,
// between other lines) and checks them.
std::vector<std::string> withoutAssetFailure(std::vector<std::string> lines) {
    const auto report = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("[orvalen-recorder] Bootstrap or Python setup failed: Download failed: ", 0) == 0;
    });
    EXPECT_NE(report, lines.end()) << "the asset task's failure";
    if (report != lines.end()) {
        EXPECT_NE(report->find(" (type: orvalen::setup::BootstrapperError, description: Download failed: "),
                  std::string::npos)
            << *report;
        EXPECT_EQ(*(report + 1), kAssetsFailedLine);
        lines.erase(report, report + 2);
    }
    return lines;
}

// The line of a first start that puts the recorder in the desktop's launcher.
std::string launcherLine(const TemporaryHome& home) {
    return "[orvalen-recorder] Launcher entry installed: " +
           (home.path() / ".local/share/applications/orvalen.desktop").string();
}

// The lines of a start-up with screen capture access, up to the pipeline running capture-only.
std::vector<std::string> startUpLines(const TemporaryHome& home, const std::string& database,
                                      int pHashThreshold) {
    return {
        launcherLine(home), "[orvalen-recorder] Applied 7 migration(s). Schema version: 24",
        "[orvalen-recorder] Screen capture access: granted",
        "[orvalen-recorder] Opening database at " + database, "[orvalen-recorder] Database ready",
        "[orvalen-recorder] Found 1 display(s). Starting capture for ALL.",
        "[orvalen-recorder] WARNING: GLiNER model path missing \u2014 entity extraction disabled",
        "[orvalen-recorder] Bootstrap incomplete \u2014 capture-only mode active; inference queue will start "
        "after assets are ready",
        "[orvalen-recorder] Running. High-water=500 Low-water=100 Threshold=" +
            std::to_string(pHashThreshold) +
            " QueueStreak=10 ChurnThreshold=20/min ChurnInterval=30.0s ScreenLock=active",
        // The tests' recorder has no system bus.
        "[orvalen-recorder] Sleep/wake hooks installed (daemon mode); no system bus reports sleep, so "
        "capture "
        "is not paused for it"};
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

// A data folder an older recorder left open to others (0755, a log at 0644) is the user's screen
// history: a recorder that cannot capture, and so exits at once, still makes it private first.
TEST(RecorderEntry, WithoutADisplayItStillTightensAnOlderOpenDataFolder) {
    TemporaryHome home;
    const fs::path log =
        home.writeFile(".orvalen/logs/recorder.log", "[2026-01-02T03:04:05Z] an older recorder\n");
    const fs::path database = home.writeFile(".orvalen/orvalen.db", "an older database");
    for (const fs::path& folder : {home.orvalenFolder(), home.orvalenFolder() / "logs"}) {
        ::chmod(folder.c_str(), 0755);
    }
    ::chmod(log.c_str(), 0644);
    ::chmod(database.c_str(), 0644);

    ChildProcess recorder({recorderPath()}, recorderEnvironment(home, std::nullopt));
    const auto exit = recorder.waitFor(kStartUpTimeout);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    EXPECT_NE(exit->standardOutput.find("[orvalen-recorder] Cannot capture the screen: no X display"),
              std::string::npos)
        << exit->standardOutput;
    EXPECT_EQ(::orvalen::testing::permissionBits(home.orvalenFolder()), 0700u);
    EXPECT_EQ(::orvalen::testing::permissionBits(home.orvalenFolder() / "logs"), 0700u);
    EXPECT_EQ(::orvalen::testing::permissionBits(log), 0600u);
    EXPECT_EQ(::orvalen::testing::permissionBits(database), 0600u);
    EXPECT_EQ(TemporaryHome::readFile(database), "an older database") << "tightened, not replaced";
    EXPECT_NE(TemporaryHome::readFile(log).find("[orvalen-recorder] Cannot capture the screen"),
              std::string::npos);
}

TEST(RecorderEntry, VersionAndHelpPrintTheirTextAndStartNothing) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--version"}, "orvalen 0.6.6-beta ("},
        {{"--help"}, "orvalen \u2014 a private work memory"},
        {{"-h"}, "orvalen \u2014 a private work memory"},
        {{"--version", "--help"}, "orvalen \u2014 a private work memory"},
    };
    for (const auto& [arguments, start] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        TemporaryHome home;
        std::vector<std::string> command{recorderPath()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // Without a display too: nothing but the text is wanted.
        ChildProcess recorder(command, recorderEnvironment(home, std::nullopt));
        const auto exit = recorder.waitFor(kStartUpTimeout);
        ASSERT_TRUE(exit);
        EXPECT_TRUE(exit->exited);
        EXPECT_EQ(exit->code, 0);
        EXPECT_EQ(exit->standardOutput.rfind(start, 0), 0u) << exit->standardOutput;
        EXPECT_FALSE(fs::exists(home.orvalenFolder())) << "nothing of the recorder started";
    }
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
        ASSERT_TRUE(recorder.waitForOutput("[orvalen-recorder] Sleep/wake hooks installed", kStartUpTimeout))
            << recorder.standardOutputSoFar();
        ASSERT_TRUE(recorder.waitForOutput(kAssetsFailedLine, kStartUpTimeout))
            << recorder.standardOutputSoFar();
        const std::string database = (home.orvalenFolder() / "orvalen.db").string();
        // The display's first frame is kept.
        EXPECT_TRUE(testing::eventually(
            [&] {
                return testing::queryRows(fs::path(database), "SELECT COUNT(*) FROM frames").at(0) != "0";
            },
            kStartUpTimeout));

        const auto exit = quit(recorder, signalNumber);
        EXPECT_NE(
            exit.standardOutput.find("[ConfigLoader] Loaded 1 variable from .env: ORVALEN_PHASH_THRESHOLD"),
            std::string::npos)
            << exit.standardOutput;
        const std::vector<std::string> lines = withoutAssetFailure(recorderLines(exit.standardOutput));
        ASSERT_EQ(lines.size(), 14u) << exit.standardOutput;
        EXPECT_EQ(lines[0], kX11BackEndLine);
        EXPECT_EQ(lines[1].rfind("[orvalen-recorder] Build: version=", 0), 0u);
        std::vector<std::string> expected = startUpLines(home, database, 6);
        expected.insert(expected.end(),
                        {line, "[orvalen-recorder] applicationWillTerminate \u2014 cleaning up"});
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected);

        EXPECT_EQ(testing::queryRows(fs::path(database), "PRAGMA user_version"),
                  std::vector<std::string>{"24"});
        EXPECT_EQ(permissionBits(home.orvalenFolder()), 0700u);
        EXPECT_EQ(permissionBits(home.orvalenFolder() / "recorder.lock"), 0600u);
        // Everything written is the user's alone, whatever the umask the recorder was started with.
        for (const char* file : {"orvalen.db", "logs/recorder.log", "pipeline-status.json"}) {
            EXPECT_EQ(permissionBits(home.orvalenFolder() / file), 0600u) << file;
        }
        for (const auto& entry : fs::recursive_directory_iterator(home.orvalenFolder() / "frames")) {
            EXPECT_EQ(permissionBits(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
        }
        EXPECT_EQ(permissionBits(home.orvalenFolder() / "frames"), 0700u);
        EXPECT_EQ(permissionBits(home.orvalenFolder() / "logs"), 0700u);
        for (const char* folder : {"frames", "logs", "artifacts", "scripts"}) {
            EXPECT_TRUE(fs::is_directory(home.orvalenFolder() / folder)) << folder;
        }
        EXPECT_TRUE(fs::is_regular_file(home.orvalenFolder() / "bin" / "orvalen-query"));
    }
}

// Closing the terminal that scripts/run started the recorder in hangs the terminal up: the recorder
// gets SIGHUP and ends as after SIGTERM, saying so in its log (the terminal is gone), its work kept.
TEST_F(RecorderEntrySlow, ClosingItsTerminalQuitsInAnOrderlyWay) {
    TemporaryHome home;
    // As scripts/run starts it: standard output the terminal, standard input not.
    testing::PseudoTerminalProcess terminal({"/bin/sh", "-c", "exec \"$0\" </dev/null", recorderPath()},
                                            recorderEnvironment(home, xvfb_.display()));
    ASSERT_TRUE(terminal.waitForOutput("[orvalen-recorder] Sleep/wake hooks installed", kStartUpTimeout))
        << terminal.output();
    terminal.hangUp();
    const auto exit = terminal.waitForExit(kQuitLimit);
    ASSERT_TRUE(exit) << "the recorder outlived its terminal";
    EXPECT_TRUE(exit->exited) << "ended by signal " << exit->code;
    EXPECT_EQ(exit->code, 0);
    const fs::path log = home.orvalenFolder() / "logs" / "recorder.log";
    const std::string logText = TemporaryHome::readFile(log);
    const std::size_t hangUp = logText.find("[orvalen-recorder] SIGHUP \u2014 shutting down");
    ASSERT_NE(hangUp, std::string::npos) << logText;
    EXPECT_NE(logText.find("[orvalen-recorder] applicationWillTerminate \u2014 cleaning up", hangUp),
              std::string::npos)
        << logText;
}

// A data folder on a disk that has become read-only keeps nothing: the recorder says so once,
// naming the folder and the cause, in its output and in a window the person closes, then quits in
// an orderly way (status 1) before anything starts; the query tool says the same in its own words.
TEST_F(RecorderEntrySlow, AReadOnlyDataFolderIsSaidOnceAndTheRecorderQuits) {
    TemporaryHome home;
    {
        ChildProcess first({recorderPath()}, recorderEnvironment(home, xvfb_.display()));
        ASSERT_TRUE(first.waitForOutput("[orvalen-recorder] Database ready", kStartUpTimeout))
            << first.standardOutputSoFar();
        quit(first, SIGTERM);
    }
    const testing::ReadOnlyFolder readOnly(home.orvalenFolder());
    const std::string folder = home.orvalenFolder().string();
    const std::string why = std::strerror(readOnly.refusal());
    testing::DesktopXClient desktop(xvfb_.display());
    auto environment = recorderEnvironment(home, xvfb_.display());
    environment["QT_QPA_PLATFORM"] = "xcb";  // the notice is a window of the desktop
    ChildProcess recorder({recorderPath()}, environment);
    ASSERT_TRUE(testing::eventually(
        [&] {
            const std::vector<std::string> titles = desktop.viewableWindowTitles();
            return std::find(titles.begin(), titles.end(), "Orvalen cannot start") != titles.end();
        },
        kStartUpTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_FALSE(recorder.waitFor(0ms)) << "the notice waits for the person";
    EXPECT_EQ(desktop.closeWindowsTitled("Orvalen cannot start"), 1);
    const auto exit = recorder.waitFor(kQuitLimit);
    ASSERT_TRUE(exit) << "closing the notice did not end the recorder";
    EXPECT_TRUE(exit->exited && exit->code == 1) << exit->code << exit->standardOutput;
    const std::vector<std::string> lines = recorderLines(exit->standardOutput);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   "[orvalen-recorder] ERROR: Cannot write to the data folder " + folder + " (" + why +
                       "). Orvalen keeps its recordings, settings and logs there; make the folder writable, "
                       "then start Orvalen again. Quitting."),
        1)
        << exit->standardOutput;
    EXPECT_EQ(exit->standardOutput.find("Cannot check for another instance"), std::string::npos);
    EXPECT_EQ(exit->standardOutput.find("Migration"), std::string::npos) << "nothing of the start-up ran";
    EXPECT_NE(exit->standardOutput.find("[orvalen-recorder] applicationWillTerminate"), std::string::npos);

    // The query tool reads what is there and names the cause.
    ChildProcess status(
        {(fs::path(recorderPath()).parent_path() / "orvalen-query").string(), "status", "--json"},
        {{"HOME", home.path().string()}});
    const auto statusExit = status.waitFor(kStartUpTimeout);
    ASSERT_TRUE(statusExit && statusExit->exited && statusExit->code == 0)
        << (statusExit ? statusExit->standardOutput : std::string());
    EXPECT_NE(statusExit->standardOutput.find("\"diagnosis_message\": \"The data folder " + folder +
                                              " cannot be written (" + why +
                                              "): the recorder cannot record there."),
              std::string::npos)
        << statusExit->standardOutput;
    EXPECT_NE(statusExit->standardOutput.find("\"recorder_likely_active\": false"), std::string::npos);
}

// The display check passes (DISPLAY names the running server) but Qt's own connection fails, as when
// the X server resets between the two: "-display" sends Qt to a display that does not exist. Qt
// aborted the process there (SIGABRT) before the recorder caught its fatal message.
TEST_F(RecorderEntrySlow, WhenQtCannotOpenTheDisplayAfterTheCheckItExplainsAndFails) {
    TemporaryHome home;
    ChildProcess recorder({recorderPath(), "-display", ":987"}, recorderEnvironment(home, xvfb_.display()));
    const auto exit = recorder.waitFor(kStartUpTimeout);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited) << "ended by signal " << exit->code;
    EXPECT_EQ(exit->code, 1);
    EXPECT_NE(
        exit->standardOutput.find("[orvalen-recorder] Cannot capture the screen: the display could not be "
                                  "opened by the application ("),
        std::string::npos)
        << exit->standardOutput << exit->standardError;
    EXPECT_FALSE(fs::exists(home.orvalenFolder() / "recorder.lock")) << "nothing of the start-up ran";
}

TEST_F(RecorderEntrySlow, ASecondRecorderHandsOverToTheFirstAndLeavesAtOnce) {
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
    ASSERT_EQ(lines.size(), 5u) << secondExit->standardOutput;
    EXPECT_EQ(lines[0], kX11BackEndLine);
    EXPECT_EQ(lines[2], "[orvalen-recorder] Another instance is already running. Exiting.");
    EXPECT_EQ(lines[3], "[orvalen-recorder] Asked the running recorder (process " +
                            std::to_string(first.pid()) + ") to open its window");
    EXPECT_EQ(lines[4], "[orvalen-recorder] applicationWillTerminate — cleaning up");
    EXPECT_EQ(secondExit->standardOutput.find("[CLIInstaller]"), std::string::npos) << "it installed nothing";
    EXPECT_EQ(secondExit->standardOutput.find("opening the Trust Console"), std::string::npos)
        << "it opens no window of its own, and says none";
    EXPECT_EQ(fs::last_write_time(home.orvalenFolder() / "orvalen.db"), databaseWritten);

    EXPECT_TRUE(first.waitForOutput("[orvalen-recorder] Another launch handed over \u2014 opening the window",
                                    kStartUpTimeout))
        << first.standardOutputSoFar();
    EXPECT_FALSE(first.waitFor(0ms)) << "the first recorder still runs";
    // The log file is the running recorder's: the second launch wrote nothing into it.
    const fs::path log = home.orvalenFolder() / "logs" / "recorder.log";
    ASSERT_TRUE(testing::eventually(
        [&] {
            return app::testing::occurrences(TemporaryHome::readFile(log), "Another launch handed over") == 1;
        },
        kStartUpTimeout));
    const std::string logText = TemporaryHome::readFile(log);
    EXPECT_EQ(app::testing::occurrences(logText, "Another instance is already running"), 0u) << logText;
    EXPECT_EQ(app::testing::occurrences(logText, "[orvalen-recorder] Build: "), 1u) << logText;
    EXPECT_EQ(app::testing::occurrences(logText, "applicationWillTerminate"), 0u) << logText;
    quit(first, SIGTERM);
}

// What the query tool reads of the recorder while it runs and at once after it ended.
bool statusSaysRecorderActive(const TemporaryHome& home) {
    ChildProcess status(
        {(fs::path(recorderPath()).parent_path() / "orvalen-query").string(), "status", "--json"},
        {{"HOME", home.path().string()}});
    const auto exit = status.waitFor(kStartUpTimeout);
    EXPECT_TRUE(exit && exit->exited && exit->code == 0);
    return exit && exit->standardOutput.find("\"recorder_likely_active\": true") != std::string::npos;
}

TEST_F(RecorderEntrySlow, ARestartThatKeptThePauseStartsPausedReadsDotEnvAfreshAndItsEndIsToldAtOnce) {
    TemporaryHome home;
    home.writeFile(".orvalen/.env", "ORVALEN_PHASH_THRESHOLD=9\n");
    auto environment = recorderEnvironment(home, xvfb_.display());
    // As a restart of the recorder's own starts the next one: the start's environment, the marker.
    environment["ORVALEN_PHASH_THRESHOLD"] = std::nullopt;
    environment["ORVALEN_RESTART_PAUSED"] = "1";
    ChildProcess recorder({recorderPath()}, environment);
    ASSERT_TRUE(recorder.waitForOutput("[orvalen-recorder] Sleep/wake hooks installed", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_NE(recorder.standardOutputSoFar().find(" Threshold=9 "), std::string::npos)
        << "the value edited in .env applies";
    const fs::path statusFile = home.orvalenFolder() / statusfiles::PipelineSnapshot::kFileName;
    ASSERT_TRUE(testing::eventually(
        [&] {
            const auto snapshot = statusfiles::PipelineSnapshot::read(statusFile);
            return snapshot && snapshot->capture.reason == "user";
        },
        kStartUpTimeout))
        << recorder.standardOutputSoFar();
    const std::string database = (home.orvalenFolder() / "orvalen.db").string();
    EXPECT_EQ(testing::queryRows(fs::path(database), "SELECT COUNT(*) FROM frames"),
              std::vector<std::string>{"0"})
        << "the pause holds: nothing is kept";
    EXPECT_EQ(statusfiles::recorderLiveness(home.orvalenFolder()), statusfiles::RecorderLiveness::running);
    EXPECT_TRUE(statusSaysRecorderActive(home));

    quit(recorder, SIGTERM);
    // Told at once, though the status file is only seconds old.
    EXPECT_EQ(statusfiles::recorderLiveness(home.orvalenFolder()), statusfiles::RecorderLiveness::stopped);
    EXPECT_FALSE(statusSaysRecorderActive(home));
}

TEST_F(RecorderEntrySlow, WhenTheDisplayRefusesCaptureItWaitsForAccessWithoutCapturing) {
    TemporaryHome home;
    auto environment = recorderEnvironment(home, xvfb_.display());
    environment["ORVALEN_TEST_DENY_SCREEN_CAPTURE"] = "1";
    ChildProcess recorder({recorderPath()}, environment);
    ASSERT_TRUE(recorder.waitForOutput("not granted. Asking for it...", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    // The runtime set-up goes on without access.
    ASSERT_TRUE(recorder.waitForOutput(kAssetsFailedLine, kStartUpTimeout)) << recorder.standardOutputSoFar();
    const auto exit = quit(recorder, SIGTERM);
    const std::vector<std::string> lines = withoutAssetFailure(recorderLines(exit.standardOutput));
    ASSERT_EQ(lines.size(), 8u) << exit.standardOutput;
    EXPECT_EQ(lines[0], kX11BackEndLine);
    EXPECT_EQ(lines[2], launcherLine(home));
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + 4, lines.end()),
        (std::vector<std::string>{"[orvalen-recorder] Screen capture access not granted. Asking for it...",
                                  "[orvalen-recorder] X11 keeps no screen capture decision to reset",
                                  "[orvalen-recorder] SIGTERM — shutting down",
                                  "[orvalen-recorder] applicationWillTerminate — cleaning up"}));
    EXPECT_TRUE(fs::exists(home.orvalenFolder() / "orvalen.db")) << "the database is migrated all the same";
    EXPECT_TRUE(fs::is_empty(home.orvalenFolder() / "frames"));
}

TEST_F(RecorderEntrySlow, TheDesktopsLockAndTheComputersSleepPauseEveryCapture) {
    testing::qtTestApplication();  // the played logind talks QtDBus
    testing::PrivateDBusDaemon bus;
    testing::TestLogind logind(bus.address());
    TemporaryHome home;
    ChildProcess recorder({recorderPath()}, recorderEnvironment(home, xvfb_.display(), bus.address()));
    ASSERT_TRUE(recorder.waitForOutput("[orvalen-recorder] Sleep/wake hooks installed (daemon mode)",
                                       kStartUpTimeout))
        << recorder.standardOutputSoFar();
    // The recorder holds a delay inhibitor, so a sleep waits for its captures to pause.
    ASSERT_TRUE(testing::eventually([&] { return logind.inhibitorCount() == 1; }, kStartUpTimeout));

    const struct {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> lines;  // in this order, from the act on
    } steps[] = {
        {"lock",
         [&] { logind.setSessionProperty("LockedHint", true); },
         {"[orvalen-recorder] Screen locked \u2014 all captures paused"}},
        {"sleep",
         [&] { logind.emitPrepareForSleep(true); },
         {"[orvalen-recorder] System will sleep \u2014 pausing capture",
          "[StreamCapture] Paused (sleep). Active reasons: screenLock, sleep"}},
        {"wake",
         [&] { logind.emitPrepareForSleep(false); },
         // Still locked: nothing resumes, and the log says why.
         {"[StreamCapture] Resumed from sleep. Active reasons: screenLock",
          "[orvalen-recorder] System woke \u2014 capture stays paused: the screen is locked; resetting "
          "backoff"}},
        {"unlock",
         [&] { logind.setSessionProperty("LockedHint", false); },
         {"[StreamCapture] Resumed from screenLock. Active reasons: none",
          "[orvalen-recorder] Screen unlocked \u2014 all captures resumed"}},
    };
    std::size_t seen = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_TRUE(recorder.waitForOutput(step.lines.back(), kStartUpTimeout))
            << recorder.standardOutputSoFar();
        std::string output = recorder.standardOutputSoFar().substr(seen);
        std::size_t at = 0;
        for (const std::string& line : step.lines) {
            at = output.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << output;
        }
        seen = recorder.standardOutputSoFar().size();
        if (std::string(step.name) == "sleep") {
            // Paused: the recorder let the sleep go ahead without waiting for logind's limit.
            EXPECT_TRUE(testing::eventually([&] { return logind.inhibitorReleased(0); }, 5s));
        }
    }
    // Awake again, the next sleep is held once more.
    EXPECT_TRUE(testing::eventually([&] { return logind.inhibitorCount() == 2; }, 5s));
    quit(recorder, SIGTERM);
}

TEST_F(RecorderEntrySlow, ASessionLockedAtItsStartStaysPausedUntilLogindSaysItIsUnlocked) {
    testing::qtTestApplication();
    testing::PrivateDBusDaemon bus;
    testing::TestLogind logind(bus.address());
    logind.setSessionProperty("LockedHint", true);
    TemporaryHome home;
    ChildProcess recorder({recorderPath()}, recorderEnvironment(home, xvfb_.display(), bus.address()));
    const std::string paused = "[orvalen-recorder] Screen locked \u2014 all captures paused";
    ASSERT_TRUE(recorder.waitForOutput(paused, kStartUpTimeout)) << recorder.standardOutputSoFar();
    EXPECT_NE(recorder.standardOutputSoFar().find(
                  "[StreamCapture] Paused (screenLock). Active reasons: screenLock"),
              std::string::npos)
        << recorder.standardOutputSoFar();

    const std::size_t seen = recorder.standardOutputSoFar().size();
    logind.setSessionProperty("LockedHint", false);
    const std::string resumed = "[orvalen-recorder] Screen unlocked \u2014 all captures resumed";
    ASSERT_TRUE(recorder.waitForOutput(resumed, kStartUpTimeout)) << recorder.standardOutputSoFar();
    const std::string afterUnlock = recorder.standardOutputSoFar().substr(seen);
    EXPECT_NE(afterUnlock.find("[StreamCapture] Resumed from screenLock. Active reasons: none"),
              std::string::npos)
        << afterUnlock;
    EXPECT_EQ(app::testing::occurrences(recorder.standardOutputSoFar(), paused), 1U) << "one lock, one pause";
    quit(recorder, SIGTERM);
}

}  // namespace
}  // namespace orvalen
