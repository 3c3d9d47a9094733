// AtomicFileTests.cpp: whole-file replacement. A reader sees the old or the new file, never a part;
// every failure leaves the earlier file as it was and no temporary file beside it.
#include <OrvalenFoundation/AtomicFile.h>

#include <OrvalenFoundation/FileContents.h>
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

    // The file-size limit makes write() fail part-way, as a full disk would; SIGXFSZ would
    // otherwise end the test process.
    rlimit previousLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previousLimit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(writeFileAtomically(target, std::string(65536, 'n')), AtomicWriteError);
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(readFileContents(target), "old");
    EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{"status.json", "taken"}));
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
