// FileContentsTests.cpp: a small file read whole; anything but a readable regular file is nothing.
#include <OrvalenFoundation/FileContents.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>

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
}

}  // namespace
}  // namespace orvalen
