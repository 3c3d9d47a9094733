// SmallDiskTests.cpp: the small disk fills for real: writes past its room fail with ENOSPC, its free
// space reads as statvfs reads it, and the machine's own mounts never see it.
#include <OrvalenTestSupport/SmallDisk.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace orvalen::testing {
namespace {

constexpr std::int64_t kMB = 1'000'000;

TEST(SmallDisk, FillsUpForRealAndGivesItsRoomBack) {
    if (const auto reason = SmallDisk::unavailableReason()) {
        GTEST_SKIP() << *reason;
    }
    TemporaryHome home;
    home.writeFile(".orvalen/before", "hidden while the disk is there");
    {
        SmallDisk disk(home.orvalenFolder(), 8 * kMB);
        EXPECT_FALSE(std::filesystem::exists(home.orvalenFolder() / "before"));
        EXPECT_NEAR(static_cast<double>(disk.freeBytes()), 8.0 * kMB, 0.1 * kMB);
        // The machine's own mounts (those of its first process) do not have it.
        EXPECT_NE(TemporaryHome::readFile("/proc/self/mountinfo").find(home.orvalenFolder().string()),
                  std::string::npos);
        EXPECT_EQ(TemporaryHome::readFile("/proc/1/mountinfo").find(home.orvalenFolder().string()),
                  std::string::npos);

        disk.leaveFree(1 * kMB);
        EXPECT_NEAR(static_cast<double>(disk.freeBytes()), 1.0 * kMB, 0.1 * kMB);
        disk.leaveFree(0);
        const int file = ::open((disk.folder() / "frame.jpg").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(file, 0);
        const std::vector<char> bytes(64 * 1024, 'x');
        EXPECT_EQ(::write(file, bytes.data(), bytes.size()), -1);
        EXPECT_EQ(errno, ENOSPC);
        ::close(file);
        disk.leaveFree(3 * kMB);
        EXPECT_NEAR(static_cast<double>(disk.freeBytes()), 3.0 * kMB, 0.1 * kMB);
        disk.removeFilling();
        EXPECT_GT(disk.freeBytes(), 7 * kMB);
    }
    EXPECT_TRUE(std::filesystem::exists(home.orvalenFolder() / "before")) << "unmounted at the end";
}

}  // namespace
}  // namespace orvalen::testing
