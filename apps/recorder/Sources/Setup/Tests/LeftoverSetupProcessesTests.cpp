// LeftoverSetupProcessesTests.cpp: real processes left behind in a managed folder are ended; the
// recorder's own children and programs elsewhere are not.
#include <Setup/LeftoverSetupProcesses.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <OrvalenFoundation/FileContents.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <signal.h>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;
using ::orvalen::testing::ChildProcess;
using ::orvalen::testing::eventually;
using ::orvalen::testing::TemporaryHome;

// Gone, or a zombie its new parent has not reaped yet: either way it no longer writes anything.
bool stopped(pid_t pid) {
    const auto stat = readFileContents("/proc/" + std::to_string(pid) + "/stat");
    return !stat || stat->substr(stat->rfind(") ") + 2, 1) == "Z";
}

// Starts `program 60` through a shell that ends at once, so the program is nobody's child of ours
// any more, as a crashed recorder's grandchildren are. Its argv[0] is `program` as given.
pid_t startOrphan(const fs::path& program) {
    ChildProcess shell({"/bin/sh", "-c", "\"$1\" 60 >/dev/null 2>&1 & echo $!", "sh", program.string()});
    const auto exit = shell.waitFor(std::chrono::seconds(10));
    EXPECT_TRUE(exit && exit->exited && exit->code == 0);
    const pid_t pid = exit ? static_cast<pid_t>(std::stol(exit->standardOutput)) : -1;
    // The shell reports the id at the fork; the program is there once the exec has happened.
    EXPECT_TRUE(eventually([&] {
        const auto commandLine = readFileContents("/proc/" + std::to_string(pid) + "/cmdline");
        return commandLine && commandLine->starts_with(program.string() + '\0');
    }));
    return pid;
}

TEST(LeftoverSetupProcesses, EndsOrphansRunningAManagedProgramAndNothingElse) {
    TemporaryHome home;
    const fs::path venv = home.path() / ".orvalen" / "venv";
    fs::create_directories(venv / "bin");
    fs::create_symlink("/bin/sleep", venv / "bin" / "python3");
    const fs::path outside = home.path() / "elsewhere" / "python3";
    fs::create_directories(outside.parent_path());
    fs::create_symlink("/bin/sleep", outside);

    const pid_t leftover = startOrphan(venv / "bin" / ".." / "bin" / "python3");
    const pid_t unrelated = startOrphan(outside);
    ChildProcess ownChild({(venv / "bin" / "python3").string(), "60"});
    ASSERT_GT(leftover, 0);
    ASSERT_GT(unrelated, 0);

    EXPECT_EQ(endLeftoverSetupProcesses({venv, home.path() / "no-such-folder"}),
              std::vector<pid_t>{leftover});
    EXPECT_TRUE(eventually([&] { return stopped(leftover); }));
    EXPECT_FALSE(stopped(unrelated)) << "a program outside the managed folders was ended";
    EXPECT_FALSE(ownChild.waitFor(std::chrono::milliseconds(0))) << "the recorder's own child was ended";
    EXPECT_TRUE(endLeftoverSetupProcesses({venv}).empty());
    ::kill(unrelated, SIGKILL);
}

}  // namespace
}  // namespace orvalen::setup
