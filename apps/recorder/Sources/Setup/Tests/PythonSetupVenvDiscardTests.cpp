// PythonSetupVenvDiscardTests.cpp: discarding the managed environment on a real file system. A
// folder that cannot be removed is made for real: as root with the immutable flag (which root
// cannot override), otherwise with a folder we may not write to.
#include <Setup/PythonSetup.h>

#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;
using orvalen::testing::ScopedLogCapture;
using orvalen::testing::TemporaryHome;

// Makes a folder unchangeable, or changeable again: nothing in it can be removed or renamed. As
// root the immutable flag, otherwise the folder's write permission. False when that fails (a file
// system without the flag, tmpfs for one).
bool setUnchangeable(const fs::path& folder, bool unchangeable) {
    if (::geteuid() != 0) {
        std::error_code error;
        fs::permissions(folder,
                        unchangeable ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all,
                        error);
        return !error;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = unchangeable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

class DiscardVenvTest : public ::testing::Test {
protected:
    // Every folder a test made unchangeable, wherever it went, so that the home can be removed.
    void TearDown() override {
        std::vector<fs::path> folders = {home.orvalenFolder(), venvPath, venvPath / "lib" / "stuck"};
        if (fs::exists(home.orvalenFolder())) {
            setUnchangeable(home.orvalenFolder(), false);
            for (const fs::path& broken : brokenFolders()) {
                folders.push_back(broken / "lib" / "stuck");
            }
        }
        for (const fs::path& folder : folders) {
            if (fs::exists(folder)) {
                setUnchangeable(folder, false);
            }
        }
    }
    std::vector<fs::path> brokenFolders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(home.orvalenFolder())) {
            if (entry.path().filename().string().starts_with("venv.broken.")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    TemporaryHome home;
    ScopedLogCapture logs;
    const fs::path venvPath = home.orvalenFolder() / "venv";
    AssetLock lock;
    AssetLock::Hold hold = *lock.tryAcquire();
};

TEST_F(DiscardVenvTest, NothingThereIsNothingToDiscard) {
    fs::create_directories(home.orvalenFolder());

    EXPECT_FALSE(PythonSetup::discardManagedVenv(hold, "manual repair", venvPath));

    EXPECT_EQ(logs.messagesStartingWith("[PythonSetup]"),
              std::vector<std::string>{"[PythonSetup] Venv does not exist at " + venvPath.string() +
                                       " — nothing to discard (reason: manual repair)."});
}

TEST_F(DiscardVenvTest, AnEnvironmentIsRemovedWithEverythingInIt) {
    home.writeFile(".orvalen/venv/bin/python3", "#!/bin/sh\n");
    home.writeFile(".orvalen/venv/lib/python3.12/site-packages/mlx/__init__.py", "");
    fs::create_symlink("/usr/bin/python3", venvPath / "bin" / "python");

    EXPECT_TRUE(PythonSetup::discardManagedVenv(hold, "manual repair", venvPath));

    EXPECT_FALSE(fs::exists(fs::symlink_status(venvPath)));
    EXPECT_TRUE(fs::exists("/usr/bin/python3")) << "a link is removed, not followed";
    EXPECT_EQ(logs.messagesStartingWith("[PythonSetup]"),
              (std::vector<std::string>{
                  "[PythonSetup] Discarding venv at " + venvPath.string() + " (reason: manual repair)...",
                  "[PythonSetup] Venv removed successfully (reason: manual repair).",
              }));
}

TEST_F(DiscardVenvTest, AnEnvironmentThatCannotBeRemovedIsMovedAsideUnderAFreshUuid) {
    home.writeFile(".orvalen/venv/bin/python3", "#!/bin/sh\n");
    home.writeFile(".orvalen/venv/lib/stuck/file", "cannot go");
    if (!setUnchangeable(venvPath / "lib" / "stuck", true)) {
        GTEST_SKIP() << "this file system cannot make a folder unchangeable";
    }

    EXPECT_TRUE(PythonSetup::discardManagedVenv(hold, "manual repair", venvPath));

    EXPECT_FALSE(fs::exists(venvPath));
    const auto broken = brokenFolders();
    ASSERT_EQ(broken.size(), 1U);
    EXPECT_TRUE(
        std::regex_match(broken.front().filename().string(),
                         std::regex("venv\\.broken\\.[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                    "[0-9A-F]{12}")));
    EXPECT_TRUE(fs::exists(broken.front() / "lib" / "stuck" / "file"));
    const auto lines = logs.messagesStartingWith("[PythonSetup]");
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_TRUE(lines[1].starts_with("[PythonSetup] Remove failed (reason: manual repair): "));
    EXPECT_TRUE(lines[1].ends_with(". Trying move aside..."));
    EXPECT_EQ(lines[2],
              "[PythonSetup] Venv moved aside to " + broken.front().string() + " (reason: manual repair).");

    // A second unhealthy environment gets its own name beside the first.
    home.writeFile(".orvalen/venv/bin/python3", "#!/bin/sh\n");
    home.writeFile(".orvalen/venv/lib/stuck/file", "cannot go either");
    ASSERT_TRUE(setUnchangeable(venvPath / "lib" / "stuck", true));
    EXPECT_TRUE(PythonSetup::discardManagedVenv(hold, "manual repair", venvPath));
    EXPECT_EQ(brokenFolders().size(), 2U);
}

TEST_F(DiscardVenvTest, AnEnvironmentThatCanNeitherBeRemovedNorMovedStaysAndSaysBothReasons) {
    home.writeFile(".orvalen/venv/bin/python3", "#!/bin/sh\n");
    // As root the environment folder itself is unchangeable; otherwise its parent, so that the
    // environment cannot be unlinked from it nor renamed in it.
    if (!setUnchangeable(::geteuid() == 0 ? venvPath : home.orvalenFolder(), true)) {
        GTEST_SKIP() << "this file system cannot make a folder unchangeable";
    }

    try {
        PythonSetup::discardManagedVenv(hold, "venv creation attempt 1 failed", venvPath);
        ADD_FAILURE() << "the discard reported success";
    } catch (const PythonSetupError& error) {
        EXPECT_EQ(error.errorCase(), PythonSetupError::Case::venvRemovalFailed);
        const std::string description = error.what();
        EXPECT_TRUE(
            description.starts_with("Failed to remove broken Python virtual environment: remove failed: "))
            << description;
        EXPECT_NE(description.find("; move failed: "), std::string::npos) << description;
    }
    EXPECT_TRUE(fs::is_directory(venvPath));
    EXPECT_TRUE(brokenFolders().empty());
}

TEST_F(DiscardVenvTest, WithoutTheAssetLockNothingIsTouched) {
    home.writeFile(".orvalen/venv/bin/python3", "#!/bin/sh\n");
    const AssetLock::Hold released = std::move(hold);

    EXPECT_THROW(PythonSetup::discardManagedVenv(hold, "manual repair", venvPath), AssetLockError);

    EXPECT_TRUE(fs::exists(venvPath / "bin" / "python3"));
}

}  // namespace
}  // namespace orvalen::setup
