// TestMainTests.cpp: the test programs' main() keeps every test out of the home of whoever runs
// them: HOME is a fresh private folder of the process's own, and the XDG base folders follow it.
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen::testing {
namespace {

namespace fs = std::filesystem;

TEST(TestMain, TestsRunInAHomeOfTheirProcesssOwn) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_NE(fs::path(home), fs::path(user->pw_dir)) << "the tests would reach the real home";
    EXPECT_EQ(fs::path(home).parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(fs::path(home).filename().string().starts_with("orvalen-home-")) << home;
    struct stat status {};
    ASSERT_EQ(::stat(home, &status), 0);
    EXPECT_EQ(status.st_uid, ::getuid());
    EXPECT_EQ(status.st_mode & 0777, 0700U) << "no other user may reach into it";
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        EXPECT_EQ(std::getenv(name), nullptr) << name << " would lead past the process's home";
    }
    // A TemporaryHome of a test's own goes over it for the test's length, and back.
    {
        const TemporaryHome own;
        EXPECT_EQ(std::string(std::getenv("HOME")), own.path().string());
    }
    EXPECT_EQ(std::string(std::getenv("HOME")), home);
}

}  // namespace
}  // namespace orvalen::testing
