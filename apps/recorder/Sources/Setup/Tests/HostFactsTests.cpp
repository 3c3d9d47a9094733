// HostFactsTests.cpp: the memory rounding as a table, and the live facts against independent
// sources (the uname tool, /proc/meminfo).
#include <Setup/HostFacts.h>

#include <OrvalenTestSupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

namespace orvalen::setup {
namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr std::uint64_t kMiB = 1ULL << 20;

TEST(HostFacts, MemoryCountsAsAWholeGiBWhenWithinFivePercentBelowIt) {
    struct Case {
        const char* name;
        std::uint64_t bytes;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"nothing", 0, 0},
        {"one byte", 1, 0},
        {"exactly 16 GiB", 16 * kGiB, 16},
        {"exactly 32 GiB", 32 * kGiB, 32},
        {"a 16 GiB laptop as the kernel reports it", 16 * kGiB - 420 * kMiB, 16},
        {"one byte short of 8 GiB", 8 * kGiB - 1, 8},
        {"exactly 5 % short of 16 GiB", 16 * kGiB - 16 * kGiB / 20, 16},
        {"a little more than 5 % short of 16 GiB", 16 * kGiB - 16 * kGiB / 20 - 1, 15},
        {"15 GiB and a bit", 15 * kGiB + 1, 15},
        {"just above 16 GiB", 16 * kGiB + kMiB, 16},
        {"a 1 GiB board reporting 980 MiB", 980 * kMiB, 1},
        {"a 1 GiB board reporting 970 MiB", 970 * kMiB, 0},
        {"512 MiB", 512 * kMiB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wholeGiBOfMemory(c.bytes), c.expected);
    }
}

TEST(HostFacts, ReportLinuxAndWhatTheSystemToolsSee) {
    EXPECT_EQ(hostOS(), "linux");

    orvalen::testing::ChildProcess uname({"/usr/bin/uname", "-m"});
    const auto exit = uname.waitFor(std::chrono::seconds(10));
    ASSERT_TRUE(exit.has_value());
    std::string machine = exit->standardOutput;
    while (!machine.empty() && (machine.back() == '\n' || machine.back() == ' ')) {
        machine.pop_back();
    }
    ASSERT_FALSE(machine.empty());
    EXPECT_EQ(hostArch(), machine == "arm64" ? "aarch64" : machine);

    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kibibytes = 0;
    std::string unit;
    ASSERT_TRUE(meminfo >> key >> kibibytes >> unit);
    ASSERT_EQ(key, "MemTotal:");
    EXPECT_EQ(hostRamGB(), wholeGiBOfMemory(kibibytes * 1024));
    EXPECT_GT(hostRamGB(), 0);
}

}  // namespace
}  // namespace orvalen::setup
