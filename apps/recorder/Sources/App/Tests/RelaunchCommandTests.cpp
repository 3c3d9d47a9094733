// RelaunchCommandTests.cpp: the relaunch shell waits for the old recorder to end and then runs the
// same executable with the same arguments, none of which the shell ever reads as script text. The
// shell is the real /bin/sh; the "recorder" is a stand-in script that records its arguments.
#include <App/RelaunchCommand.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;
using testing::TemporaryHome;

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
    EXPECT_EQ(parameters, (std::vector<std::string>{"4242", "/opt/orvalen/bin/orvalen", "--flag", "two words"}));
}

TEST(RelaunchCommand, TheRecorderStartsAgainOnlyOnceTheOldOneHasEnded) {
    TemporaryHome home;
    const fs::path record = home.path() / "started-with";
    // A path and arguments a shell would misread if they were ever spliced into the script.
    const fs::path folder = home.path() / "dir with \"quotes\" $(touch pwned) ;";
    fs::create_directories(folder);
    const fs::path recorder = folder / "orvalen";
    home.writeFile(fs::relative(recorder, home.path()),
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
    ::chmod(recorder.c_str(), 0755);

    ChildProcess oldRecorder({"/bin/sleep", "30"});
    RelaunchCommand::afterProcess(oldRecorder.pid(), recorder, {"--x", "a b", "$HOME", "`id`"}).startDetached();

    // While the old process lives, the shell waits (the file would appear within a poll otherwise).
    EXPECT_FALSE(eventually([&] { return fs::exists(record); }, 300ms));
    oldRecorder.signal(SIGKILL);
    ASSERT_TRUE(oldRecorder.waitFor(5s));

    ASSERT_TRUE(eventually([&] { return fs::exists(record) && fs::file_size(record) > 0; }, 10s));
    EXPECT_EQ(TemporaryHome::readFile(record), "--x\na b\n$HOME\n`id`\n");
    EXPECT_FALSE(fs::exists(home.path() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(RelaunchCommand, AShellThatCannotStartIsReported) {
    RelaunchCommand command = RelaunchCommand::afterProcess(1, "/bin/true", {});
    command.shell = "/nonexistent/sh";
    EXPECT_THROW(command.startDetached(), RelaunchError);
}

}  // namespace
}  // namespace orvalen::app
