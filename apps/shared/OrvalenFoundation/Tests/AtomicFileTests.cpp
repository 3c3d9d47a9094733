// AtomicFileTests.cpp: whole-file replacement. A reader sees the old or the new file, never a part;
// every failure leaves the earlier file as it was and no temporary file beside it.
#include <OrvalenFoundation/AtomicFile.h>

#include <OrvalenFoundation/FileContents.h>
#include <OrvalenTestSupport/ScopedFileSizeLimit.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvalen {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

fs::perms modeOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

class AtomicFileTest : public ::testing::Test {
protected:
    testing::TemporaryHome scratch;
    fs::path folder = scratch.path() / "data";
    fs::path target = folder / "status.json";

    void SetUp() override { fs::create_directories(folder); }
};

TEST_F(AtomicFileTest, WritesANewFileOwnerOnlyAndReplacesAnOldOne) {
    writeFileAtomically(target, "first");
    EXPECT_EQ(readFileContents(target), "first");
    EXPECT_EQ(modeOf(target), fs::perms::owner_read | fs::perms::owner_write);

    const std::string large(3 * 1024 * 1024 + 17, 'x');  // more than one write() takes at once
    writeFileAtomically(target, large);
    EXPECT_EQ(readFileContents(target), large);
    writeFileAtomically(target, "");
    EXPECT_EQ(readFileContents(target), "");
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"status.json"});
}

TEST_F(AtomicFileTest, AGivenModeIsSetExactlyWhateverTheUmask) {
    const mode_t previousMask = ::umask(077);
    writeFileAtomically(target, "#!/bin/sh\n",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
    ::umask(previousMask);
    EXPECT_EQ(modeOf(target), static_cast<fs::perms>(0755));
    writeFileAtomically(target, "KEY=1\n", static_cast<fs::perms>(0640));
    EXPECT_EQ(modeOf(target), static_cast<fs::perms>(0640));
}

// Failures that happen at each step of the write, each caused for real.
TEST_F(AtomicFileTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    writeFileAtomically(target, "old");

    // rename() cannot put a file where a non-empty folder stands.
    const fs::path folderTarget = folder / "taken";
    fs::create_directories(folderTarget / "inside");
    EXPECT_THROW(writeFileAtomically(folderTarget, "new"), AtomicWriteError);
    EXPECT_TRUE(fs::is_directory(folderTarget / "inside"));

    // No folder to put the temporary file in.
    EXPECT_THROW(writeFileAtomically(folder / "missing" / "status.json", "new"), AtomicWriteError);

    {
        // The file-size limit makes write() fail part-way, as a full disk would.
        const testing::ScopedFileSizeLimit limit(4096);
        EXPECT_THROW(writeFileAtomically(target, std::string(65536, 'n')), AtomicWriteError);
    }

    EXPECT_EQ(readFileContents(target), "old");
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{"status.json", "taken"}));
}

// A writer killed part-way (here by SIGXFSZ from the file-size limit, at a point a test can choose;
// SIGKILL at a random moment is the same to the file system) used to leave "status.json.XXXXXX".
TEST_F(AtomicFileTest, AWriterKilledPartWayLeavesTheOldFileAndNoTemporary) {
    writeFileAtomically(target, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
        try {
            writeFileAtomically(target, std::string(65536, 'n'));
        } catch (...) {
        }
        ::_exit(0);  // only when the signal did not end the write
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not stopped part-way";
    EXPECT_EQ(readFileContents(target), "old");
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"status.json"});
}

TEST_F(AtomicFileTest, AReadOnlyFolderRefusesTheWrite) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    writeFileAtomically(target, "old");
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(writeFileAtomically(target, "new"), AtomicWriteError);
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(readFileContents(target), "old");
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"status.json"});
}

// Copies: the installed query tool and the agents' skill files are put in place this way.
TEST_F(AtomicFileTest, ACopyTakesTheSourcesBytesAndPermissionBits) {
    const fs::path source = scratch.path() / "orvalen-query";
    std::string program(5 * 1024 * 1024 + 3, '\0');  // larger than one read
    for (std::size_t i = 0; i < program.size(); ++i) {
        program[i] = static_cast<char>(i * 7);
    }
    writeFileAtomically(source, program, static_cast<fs::perms>(0755));
    copyFileAtomically(source, target);
    EXPECT_TRUE(readFileContents(target) == program);
    EXPECT_EQ(modeOf(target), static_cast<fs::perms>(0755));

    writeFileAtomically(source, "newer", static_cast<fs::perms>(0640));
    copyFileAtomically(source, target);
    EXPECT_EQ(readFileContents(target), "newer");
    EXPECT_EQ(modeOf(target), static_cast<fs::perms>(0640));
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"status.json"});
}

TEST_F(AtomicFileTest, ACopyReplacesALinkAtTheTargetWithAFileAndLeavesWhatItPointedAt) {
    const fs::path source = scratch.path() / "source";
    const fs::path other = scratch.path() / "other";
    writeFileAtomically(source, "new");
    writeFileAtomically(other, "someone else's");
    for (const fs::path& pointedAt : {other, source, scratch.path() / "nowhere"}) {
        SCOPED_TRACE(pointedAt.string());
        fs::remove(target);
        fs::create_symlink(pointedAt, target);
        copyFileAtomically(source, target);
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(readFileContents(target), "new");
    }
    EXPECT_EQ(readFileContents(other), "someone else's");
    EXPECT_EQ(readFileContents(source), "new");
}

TEST_F(AtomicFileTest, CopyingAFileOntoItselfKeepsIt) {
    writeFileAtomically(target, "the only copy");
    const fs::path hardLink = folder / "hard";
    const fs::path symbolicLink = folder / "soft";
    fs::create_hard_link(target, hardLink);
    fs::create_symlink(target, symbolicLink);
    copyFileAtomically(target, target);
    copyFileAtomically(hardLink, target);
    copyFileAtomically(symbolicLink, target);  // the source is followed to the target itself
    EXPECT_EQ(readFileContents(target), "the only copy");
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{"hard", "soft", "status.json"}));
}

TEST_F(AtomicFileTest, AFailedCopyKeepsTheOldFileAndLeavesNoTemporary) {
    writeFileAtomically(target, "old");
    EXPECT_THROW(copyFileAtomically(scratch.path() / "missing", target), AtomicWriteError);
    EXPECT_THROW(copyFileAtomically(scratch.path(), target), AtomicWriteError);  // a folder is no file
    writeFileAtomically(scratch.path() / "source", "new");
    EXPECT_THROW(copyFileAtomically(scratch.path() / "source", folder / "missing" / "file"),
                 AtomicWriteError);
    EXPECT_EQ(readFileContents(target), "old");
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"status.json"});
}

TEST_F(AtomicFileTest, AReaderSeesOnlyWholeFiles) {
    const std::string longer(200000, 'a');
    const std::string shorter(70000, 'b');
    writeFileAtomically(target, shorter);
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i) {
            writeFileAtomically(target, i % 2 == 0 ? longer : shorter);
        }
        done = true;
    });
    int reads = 0;
    int torn = 0;
    while (!done || reads == 0) {
        const auto contents = readFileContents(target);
        ++reads;
        if (contents != longer && contents != shorter) {
            ++torn;
        }
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace orvalen
