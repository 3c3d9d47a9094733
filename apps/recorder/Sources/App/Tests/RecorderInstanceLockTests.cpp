// RecorderInstanceLockTests.cpp: one recorder per user through a flock on ~/.orvalen/recorder.lock.
// A flock belongs to an open file, so a second lock object in this same process stands for a
// second recorder.
#include <App/StartUp/RecorderInstanceLock.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/FileMode.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using LockOutcome = RecorderInstanceLock::Outcome;
using ::orvalen::testing::permissionBits;

TEST(RecorderInstanceLock, TheFirstRecorderMakesAPrivateFolderAndLockAndTheSecondIsRefused) {
    ::orvalen::testing::TemporaryHome home;
    const fs::path data = home.orvalenFolder();
    {
        const RecorderInstanceLock first(data);
        ASSERT_EQ(first.outcome(), LockOutcome::acquired) << first.reason();
        EXPECT_EQ(permissionBits(data), 0700u);
        EXPECT_EQ(permissionBits(data / "recorder.lock"), 0600u);
        // Nothing else is made.
        EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);

        const RecorderInstanceLock second(data);
        EXPECT_EQ(second.outcome(), LockOutcome::heldElsewhere);
        // The holder wrote its process id for a second launch to hand over to.
        EXPECT_EQ(second.holder(), ::getpid());
        EXPECT_FALSE(second.askHolderToReopen()) << "never signals its own process";
    }
    // The lock goes with its holder.
    const RecorderInstanceLock next(data);
    EXPECT_EQ(next.outcome(), LockOutcome::acquired);
}

TEST(RecorderInstanceLock, AnIdThatNamesNoRecorderIsNeverSignalled) {
    ::orvalen::testing::TemporaryHome home;
    // Another program holds the lock: a stale id, or one that names a process of another program.
    ::orvalen::testing::ChildProcess other({"/bin/sleep", "30"});
    const std::pair<std::string, std::optional<pid_t>> contents[] = {
        {"", std::nullopt},
        {"not a number\n", std::nullopt},
        {"-4\n", std::nullopt},
        {"12x\n", std::nullopt},
        {std::to_string(other.pid()) + "\n", other.pid()},
    };
    for (const auto& [content, expectedHolder] : contents) {
        SCOPED_TRACE(::testing::PrintToString(content));
        home.writeFile(".orvalen/recorder.lock", content);
        const int held = ::open((home.orvalenFolder() / "recorder.lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        const RecorderInstanceLock second(home.orvalenFolder());
        EXPECT_EQ(second.outcome(), LockOutcome::heldElsewhere);
        EXPECT_EQ(second.holder(), expectedHolder);
        EXPECT_FALSE(second.askHolderToReopen());
        ::close(held);
    }
    EXPECT_FALSE(other.waitFor(std::chrono::milliseconds(0))) << "the sleeping program got no signal";
}

TEST(RecorderInstanceLock, TheLockFileIsNotInheritedByPrograms) {
    ::orvalen::testing::TemporaryHome home;
    const RecorderInstanceLock lock(home.orvalenFolder());
    ASSERT_EQ(lock.outcome(), LockOutcome::acquired);
    // Every descriptor open on the lock file carries close-on-exec.
    int checked = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == home.orvalenFolder() / "recorder.lock") {
            const int fd = std::stoi(entry.path().filename().string());
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 1);
}

TEST(RecorderInstanceLock, ALinkInPlaceOfTheLockFileIsNotFollowed) {
    ::orvalen::testing::TemporaryHome home;
    const fs::path elsewhere = home.writeFile("elsewhere", "keep me");
    ::chmod(elsewhere.c_str(), 0644);
    fs::create_directories(home.orvalenFolder());
    fs::create_symlink(elsewhere, home.orvalenFolder() / "recorder.lock");

    const RecorderInstanceLock lock(home.orvalenFolder());
    EXPECT_EQ(lock.outcome(), LockOutcome::unavailable);
    EXPECT_NE(lock.reason().find("recorder.lock"), std::string::npos) << lock.reason();
    EXPECT_EQ(::orvalen::testing::TemporaryHome::readFile(elsewhere), "keep me");
    EXPECT_EQ(permissionBits(elsewhere), 0644u);
}

}  // namespace
}  // namespace orvalen::app
