// FileContentsTests.cpp: a small file read whole; anything but a readable regular file is nothing.
#include <OrvalenFoundation/FileContents.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace orvalen {
namespace {

TEST(FileContents, ReadsTheWholeFileOrNothing) {
    testing::TemporaryHome scratch;
    static constexpr char kHead[] = "with a NUL \0 and UTF-8 \xc3\xbc\n";
    const std::string bytes = std::string(kHead, sizeof kHead - 1) + std::string(40000, 'z');
    const auto file = scratch.writeFile("file.bin", bytes);
    EXPECT_EQ(readFileContents(file), bytes);
    EXPECT_EQ(readFileContents(scratch.writeFile("empty", "")), "");

    EXPECT_EQ(readFileContents(scratch.path() / "missing"), std::nullopt);
    EXPECT_EQ(readFileContents(scratch.path()), std::nullopt);  // a folder
    std::filesystem::create_symlink(file, scratch.path() / "link");
    EXPECT_EQ(readFileContents(scratch.path() / "link"), bytes);  // links are followed

    // A bound reads the first bytes only, of a file of any length.
    EXPECT_EQ(readFileContents(file, 5), bytes.substr(0, 5));
    EXPECT_EQ(readFileContents(file, 20000), bytes.substr(0, 20000));
    EXPECT_EQ(readFileContents(file, bytes.size() + 1), bytes);
    EXPECT_EQ(readFileContents(file, 0), "");
}

TEST(FileContents, AFifoOrADeviceIsNothingAndIsNeverWaitedFor) {
    testing::TemporaryHome scratch;
    const auto fifo = scratch.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readFileContents(fifo), std::nullopt);  // no writer: a blocking open would wait here
    std::filesystem::create_symlink(fifo, scratch.path() / "to-fifo");
    EXPECT_EQ(readFileContents(scratch.path() / "to-fifo"), std::nullopt);
    EXPECT_EQ(readFileContents("/dev/null"), std::nullopt);
}

// A file read whole says why it gave nothing, and one longer than its bound is refused without its
// bytes: a 300 MB settings file used to take the recorder's memory with it.
TEST(FileContents, AWholeFileIsReadWithinItsBoundOrSaysWhyNot) {
    testing::TemporaryHome scratch;
    const auto file = scratch.writeFile("settings", std::string(1000, 'a'));
    WholeFile read = readWholeFile(file, 1000);
    EXPECT_EQ(read.outcome, WholeFile::Outcome::read);
    EXPECT_EQ(read.bytes, std::string(1000, 'a'));
    EXPECT_EQ(wholeFileProblem(read, 1000), "");

    const WholeFile large = readWholeFile(file, 999);
    EXPECT_EQ(large.outcome, WholeFile::Outcome::tooLarge);
    EXPECT_EQ(large.sizeBytes, 1000u);
    EXPECT_TRUE(large.bytes.empty());
    EXPECT_EQ(wholeFileProblem(large, 999), "is larger than 999 B (1 KB)");

    const WholeFile missing = readWholeFile(scratch.path() / "missing", 1000);
    EXPECT_EQ(missing.outcome, WholeFile::Outcome::missing);
    EXPECT_EQ(wholeFileProblem(missing, 1000), "does not exist");
    EXPECT_EQ(readWholeFile(file / "below", 1000).outcome, WholeFile::Outcome::missing);

    const auto fifo = scratch.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const WholeFile pipe = readWholeFile(fifo, 1000);  // no writer: a blocking open would wait here
    EXPECT_EQ(pipe.outcome, WholeFile::Outcome::notRegular);
    EXPECT_EQ(wholeFileProblem(pipe, 1000), "is a FIFO, not a regular file");
    EXPECT_EQ(wholeFileProblem(readWholeFile(scratch.path(), 1000), 1000), "is a folder, not a regular file");
    EXPECT_EQ(wholeFileProblem(readWholeFile("/dev/null", 1000), 1000),
              "is a character device, not a regular file");

    const WholeFile failing = readWholeFile("/proc/self/mem", 1000);  // regular, and its read fails
    EXPECT_EQ(failing.outcome, WholeFile::Outcome::unreadable);
    EXPECT_EQ(wholeFileProblem(failing, 1000), "cannot be read (Input/output error)");
    std::filesystem::create_symlink("loop", scratch.path() / "loop");
    EXPECT_EQ(wholeFileProblem(readWholeFile(scratch.path() / "loop", 1000), 1000),
              "cannot be read (Too many levels of symbolic links)");
}

// A file that reports no size (as /proc's do) and holds more than the bound is refused as it is
// read, having read at most the bound and a byte.
TEST(FileContents, AFileThatGrowsPastItsBoundIsRefusedAsItIsRead) {
    const WholeFile status = readWholeFile("/proc/self/status", 16);
    EXPECT_EQ(status.outcome, WholeFile::Outcome::tooLarge);
    EXPECT_EQ(status.sizeBytes, 17u);
    EXPECT_TRUE(status.bytes.empty());
    EXPECT_EQ(readWholeFile("/proc/self/status", 1 << 20).outcome, WholeFile::Outcome::read);
}

}  // namespace
}  // namespace orvalen
