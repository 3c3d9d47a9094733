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

}  // namespace
}  // namespace orvalen
