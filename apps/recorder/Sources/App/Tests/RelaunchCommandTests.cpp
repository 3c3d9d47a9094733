// RelaunchCommandTests.cpp: the relaunch shell waits for the old recorder to end and then runs the
// same executable with the same arguments and the variables given to it, none of which the shell
// ever reads as script text. The shell is the real /bin/sh; the "recorder" is a stand-in script
// that records its arguments or its environment.
#include <App/RelaunchCommand.h>
#include <App/SelfRestart.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvalen::testing::ChildProcess;
using ::orvalen::testing::eventually;
using ::orvalen::testing::ScopedEnvironmentVariable;
using ::orvalen::testing::TemporaryHome;

// An executable stand-in for the recorder at `path` under `home`, running `body` with /bin/sh.
void writeStandInRecorder(const TemporaryHome& home, const fs::path& path, const std::string& body) {
    home.writeFile(fs::relative(path, home.path()), "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

TEST(RelaunchCommand, TheScriptWaitsForTheProcessAndTakesEverythingElseAsParameters) {
    const RelaunchCommand command =
        RelaunchCommand::afterProcess(4242, "/opt/orvalen/bin/orvalen", {"--flag", "two words"});
    EXPECT_EQ(command.shell, "/bin/sh");
    ASSERT_EQ(command.arguments.size(), 7u);
    EXPECT_EQ(command.arguments[0], "-c");
    const std::string& script = command.arguments[1];
    EXPECT_EQ(script.rfind("while kill -0 \"$1\" 2>/dev/null; do\n    sleep 0.1\ndone\n", 0), 0u) << script;
    EXPECT_EQ(script.find("4242"), std::string::npos) << "the process id is a parameter, not script text";
    EXPECT_EQ(script.find("orvalen/bin"), std::string::npos) << "the path is a parameter, not script text";
    const std::vector<std::string> parameters(command.arguments.begin() + 3, command.arguments.end());
    EXPECT_EQ(parameters,
              (std::vector<std::string>{"4242", "/opt/orvalen/bin/orvalen", "--flag", "two words"}));
}

TEST(RelaunchCommand, TheRecorderStartsAgainOnlyOnceTheOldOneHasEnded) {
    TemporaryHome home;
    const fs::path record = home.path() / "started-with";
    // A path and arguments a shell would misread if they were ever spliced into the script.
    const fs::path folder = home.path() / "dir with \"quotes\" $(touch pwned) ;";
    fs::create_directories(folder);
    const fs::path recorder = folder / "orvalen";
    writeStandInRecorder(home, recorder,
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");

    ChildProcess oldRecorder({"/bin/sleep", "30"});
    RelaunchCommand::afterProcess(oldRecorder.pid(), recorder, {"--x", "a b", "$HOME", "`id`"})
        .startDetached();

    // While the old process lives, the shell waits (the file would appear within a poll otherwise).
    EXPECT_FALSE(eventually([&] { return fs::exists(record); }, 300ms));
    oldRecorder.signal(SIGKILL);
    ASSERT_TRUE(oldRecorder.waitFor(5s));

    ASSERT_TRUE(eventually([&] { return fs::exists(record) && fs::file_size(record) > 0; }, 10s));
    EXPECT_EQ(TemporaryHome::readFile(record), "--x\na b\n$HOME\n`id`\n");
    EXPECT_FALSE(fs::exists(home.path() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(RelaunchCommand, TheNewRecorderSeesTheGivenVariablesOverTheOldOnes) {
    TemporaryHome home;
    const fs::path record = home.path() / "environment";
    const fs::path recorder = home.path() / "bin" / "orvalen";
    writeStandInRecorder(home, recorder,
                         "printf '%s\\n' \"$ORVALEN_PHASH_THRESHOLD\" \"$ORVALEN_RELAUNCH_KEPT\" "
                         "\"$ORVALEN_RELAUNCH_ODD\" > '" +
                             record.string() + "'\n");
    // The old recorder started with another value, which the new one must not see.
    const ScopedEnvironmentVariable old("ORVALEN_PHASH_THRESHOLD", "3");
    const ScopedEnvironmentVariable kept("ORVALEN_RELAUNCH_KEPT", "inherited");
    const std::string odd = "a \"b\" $(touch pwned) `id`; c\nd";

    ChildProcess oldRecorder({"/bin/sleep", "30"});
    const RelaunchCommand command = RelaunchCommand::afterProcess(
        oldRecorder.pid(), recorder, {}, {{"ORVALEN_PHASH_THRESHOLD", "9"}, {"ORVALEN_RELAUNCH_ODD", odd}});
    for (const std::string& argument : command.arguments) {
        EXPECT_EQ(argument.find("ORVALEN_"), std::string::npos)
            << "the variables never reach the command line";
    }
    command.startDetached();
    oldRecorder.signal(SIGKILL);
    ASSERT_TRUE(oldRecorder.waitFor(5s));

    ASSERT_TRUE(eventually([&] { return fs::exists(record) && fs::file_size(record) > 0; }, 10s));
    EXPECT_EQ(TemporaryHome::readFile(record), "9\ninherited\n" + odd + "\n");
    EXPECT_FALSE(fs::exists(home.path() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(RelaunchCommand, TheNewRecorderLeavesTheOldOnesTerminalAlone) {
    TemporaryHome home;
    const fs::path record = home.path() / "streams";
    const fs::path recorder = home.path() / "bin" / "orvalen";
    // Its standard streams and whether it leads a session of its own (its session id is its pid).
    writeStandInRecorder(home, recorder,
                         "streams=\"$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\"\n"
                         "leader=$([ \"$(ps -o sid= -p $$ | tr -d ' ')\" = \"$$\" ] && echo leader)\n"
                         "printf '%s\\n%s\\n' \"$streams\" \"$leader\" > '" +
                             record.string() + ".part' && mv '" + record.string() + ".part' '" +
                             record.string() + "'\n");
    ChildProcess oldRecorder({"/bin/sleep", "30"});
    RelaunchCommand::afterProcess(oldRecorder.pid(), recorder, {}).startDetached();
    oldRecorder.signal(SIGKILL);
    ASSERT_TRUE(oldRecorder.waitFor(5s));

    ASSERT_TRUE(eventually([&] { return fs::exists(record) && fs::file_size(record) > 0; }, 10s));
    EXPECT_EQ(TemporaryHome::readFile(record), "/dev/null\n/dev/null\n/dev/null\nleader\n");
}

TEST(RelaunchCommand, AVariableThatCannotBePassedStopsTheRelaunchBeforeAnythingStarts) {
    TemporaryHome home;
    const fs::path started = home.path() / "started";
    const fs::path recorder = home.path() / "bin" / "orvalen";
    writeStandInRecorder(home, recorder, "touch '" + started.string() + "'\n");
    const std::pair<std::string, std::string> refused[] = {
        {"", "9"},
        {"ORVALEN_A=B", "9"},
        {std::string("ORVALEN_\0A", 10), "9"},
        {"ORVALEN_PHASH_THRESHOLD", std::string("9\0", 2)},
    };
    for (const auto& [name, value] : refused) {
        SCOPED_TRACE(::testing::PrintToString(name) + "=" + ::testing::PrintToString(value));
        ChildProcess oldRecorder({"/bin/sleep", "30"});
        EXPECT_THROW(
            RelaunchCommand::afterProcess(oldRecorder.pid(), recorder, {}, {{name, value}}).startDetached(),
            RelaunchError);
        oldRecorder.signal(SIGKILL);
        ASSERT_TRUE(oldRecorder.waitFor(5s));
    }
    EXPECT_FALSE(eventually([&] { return fs::exists(started); }, 300ms)) << "no shell was left waiting";
}

// A restart of the recorder's own: the new recorder gets the environment the old one was started
// with (what it added from .env is not passed on, so .env is read afresh), the variables given over
// it, and the pause marker exactly while the user's pause holds.
TEST(SelfRestart, TheNewRecorderGetsTheStartsEnvironmentTheVariablesAndThePause) {
    TemporaryHome home;
    const fs::path record = home.path() / "environment";
    const fs::path recorder = home.path() / "bin" / "orvalen";
    writeStandInRecorder(
        home, recorder,
        "printf '%s|%s|%s|%s\\n' \"${ORVALEN_PHASH_THRESHOLD-unset}\" \"${ORVALEN_FROM_DOTENV-unset}\" "
        "\"${ORVALEN_RESTART_PAUSED-unset}\" \"${ORVALEN_STARTED_WITH-unset}\" > '" +
            record.string() + "'\n");
    // What the old recorder was started with, a pause marker of its own start among it.
    const std::vector<std::string> start{"PATH=/usr/bin:/bin", "ORVALEN_STARTED_WITH=yes",
                                         "ORVALEN_PHASH_THRESHOLD=4", "ORVALEN_RESTART_PAUSED=1"};
    // Since then, .env added a value to the old recorder's environment: the new one must not inherit it.
    const ScopedEnvironmentVariable fromDotEnv("ORVALEN_FROM_DOTENV", "stale");
    struct Case {
        const char* name;
        bool userPaused;
        std::map<std::string, std::string> variables;
        std::string expected;
    };
    const Case cases[] = {
        {"recording, nothing saved", false, {}, "4|unset|unset|yes\n"},
        {"paused by the user, a setting saved",
         true,
         {{"ORVALEN_PHASH_THRESHOLD", "11"}},
         "11|unset|1|yes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(record);
        SelfRestart restart(recorder, {}, start);
        restart.setUserPaused(c.userPaused);
        ChildProcess oldRecorder({"/bin/sleep", "30"});
        restart.command(c.variables, oldRecorder.pid()).startDetached();
        oldRecorder.signal(SIGKILL);
        ASSERT_TRUE(oldRecorder.waitFor(5s));
        ASSERT_TRUE(eventually([&] { return fs::exists(record) && fs::file_size(record) > 0; }, 10s));
        EXPECT_EQ(TemporaryHome::readFile(record), c.expected);
    }
}

TEST(SelfRestart, ThePauseMarkerIsTakenOnceAndNotPassedOn) {
    {
        const ScopedEnvironmentVariable marker(kRestartPausedVariable, "1");
        EXPECT_TRUE(SelfRestart::takeRestartPaused());
        EXPECT_EQ(std::getenv(kRestartPausedVariable), nullptr) << "no child of the recorder inherits it";
        EXPECT_FALSE(SelfRestart::takeRestartPaused());
    }
    const ScopedEnvironmentVariable other(kRestartPausedVariable, "yes");
    EXPECT_FALSE(SelfRestart::takeRestartPaused()) << "only the recorder's own marker counts";
}

TEST(RelaunchCommand, AShellThatCannotStartIsReported) {
    RelaunchCommand command = RelaunchCommand::afterProcess(1, "/bin/true", {});
    command.shell = "/nonexistent/sh";
    EXPECT_THROW(command.startDetached(), RelaunchError);
}

}  // namespace
}  // namespace orvalen::app
