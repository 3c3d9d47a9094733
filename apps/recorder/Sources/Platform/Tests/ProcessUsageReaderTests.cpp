// ProcessUsageReaderTests.cpp: process figures from /proc: stat lines the test writes into a proc
// tree of its own (every odd form the kernel can write, and broken ones), then the real /proc with
// the test process and a real child.
#include <Platform/ProcStatLine.h>
#include <Platform/ProcessUsageReader.proc.adapter.h>

#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <unistd.h>

namespace orvalen::platform {
namespace {

using namespace std::chrono_literals;
using status::ProcessUsage;

constexpr std::int32_t kPid = 4242;
constexpr std::uint64_t kPageBytes = 4096;
constexpr std::uint64_t kTicksPerSecond = 100;

// A stat line as Linux 6 writes it: 52 fields, with negative priority and nice values among those
// the reader skips.
std::string statLine(const std::string& comm, const std::string& state, const std::string& utime,
                     const std::string& stime, const std::string& rss) {
    return std::to_string(kPid) + " (" + comm + ") " + state + " 1 4242 4242 0 -1 4194560 5120 0 3 0 " +
           utime + " " + stime + " 0 0 -2 -5 12 0 9001 2147483648 " + rss +
           " 18446744073709551615 94000000000000 94000000100000 140730000000000 0 0 0 0 16781312 0 0 0 17 3 "
           "0 0 "
           "0 0 0 94000000200000 94000000300000 94000000400000 140730000100000 140730000200000 "
           "140730000200000 "
           "140730000300000 0\n";
}

TEST(ProcProcessUsageReader, ReadsTheStatLinesTheKernelWrites) {
    struct Case {
        const char* name;
        std::optional<std::string> stat;  // nullopt: no such process
        std::optional<ProcessUsage> expected;
    };
    const ProcessUsage usual{1000 * kPageBytes, 2s};  // 150 + 50 ticks
    const Case cases[] = {
        {"a running bridge", statLine("python3", "S", "150", "50", "1000"), usual},
        {"a name with blanks and parentheses", statLine("my (odd) name", "R", "150", "50", "1000"), usual},
        {"a name that looks like the fields", statLine(") Z 1 2 3 (", "S", "150", "50", "1000"), usual},
        {"a kernel thread", statLine("kworker/u16:2-events_unbound", "I", "0", "7", "0"),
         ProcessUsage{0, 70ms}},
        {"no line feed at the end",
         statLine("python3", "S", "150", "50", "1000")
             .substr(0, statLine("python3", "S", "150", "50", "1000").size() - 1),
         usual},
        {"a sleeping disk wait", statLine("python3", "D", "1", "0", "1"), ProcessUsage{kPageBytes, 10ms}},
        {"no such process", std::nullopt, std::nullopt},
        {"exited, not yet reaped", statLine("python3", "Z", "150", "50", "0"), std::nullopt},
        {"dead", statLine("python3", "X", "150", "50", "0"), std::nullopt},
        {"an empty file", "", std::nullopt},
        {"cut short before the resident pages",
         "4242 (python3) S 1 4242 4242 0 -1 4194560 5120 0 3 0 150 50 0 0\n", std::nullopt},
        {"no closing parenthesis", "4242 (python3 S 1 4242\n", std::nullopt},
        {"no process id", "(python3) S 1 4242\n", std::nullopt},
        {"a state of two letters", statLine("python3", "SS", "150", "50", "1000"), std::nullopt},
        {"user time not a number", statLine("python3", "S", "1x0", "50", "1000"), std::nullopt},
        {"negative resident pages", statLine("python3", "S", "150", "50", "-1"), std::nullopt},
        {"two blanks between fields", statLine("python3", "S", "150", " 50", "1000"), std::nullopt},
        {"resident bytes beyond 64 bits", statLine("python3", "S", "150", "50", "18446744073709551615"),
         std::nullopt},
        {"processor time beyond 64 bits", statLine("python3", "S", "18446744073709551615", "1", "1"),
         std::nullopt},
        {"longer than any stat line", std::string(5000, '7'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryHome home;
        if (c.stat) {
            home.writeFile("proc/" + std::to_string(kPid) + "/stat", *c.stat);
        }
        ProcProcessUsageReader reader(home.path() / "proc", kPageBytes, kTicksPerSecond);
        EXPECT_EQ(reader.usage(kPid), c.expected);
    }
}

TEST(ProcProcessUsageReader, ReadsItsOwnProcessAsSelf) {
    testing::TemporaryHome home;
    ProcProcessUsageReader reader(home.path() / "proc", 16384, 250);
    EXPECT_EQ(reader.selfResidentBytes(), std::nullopt);
    home.writeFile("proc/self/stat", statLine("orvalen", "R", "1", "0", "3"));
    EXPECT_EQ(reader.selfResidentBytes(), 3 * 16384u);
    home.writeFile("proc/7/stat", statLine("orvalen", "R", "1", "0", "3"));
    EXPECT_EQ(reader.usage(7), (ProcessUsage{3 * 16384u, 4ms})) << "a tick is 4 ms at 250 per second";
    EXPECT_EQ(reader.usage(0), std::nullopt);
    EXPECT_EQ(reader.usage(-7), std::nullopt);
}

TEST(ProcProcessUsageReader, ReadsTheRealProcessesOfThisMachine) {
    ProcProcessUsageReader reader;
    const std::optional<std::uint64_t> self = reader.selfResidentBytes();
    ASSERT_TRUE(self);
    EXPECT_GT(*self, 1u << 20) << "a test program holds more than a megabyte";
    const std::optional<ProcessUsage> ownUsage = reader.usage(static_cast<std::int32_t>(::getpid()));
    ASSERT_TRUE(ownUsage);
    EXPECT_GT(ownUsage->residentBytes, 0u);

    testing::ChildProcess child({"/bin/sleep", "30"});
    // While the child is still between fork and exec its memory can read as none at all: wait until
    // the new program is in.
    std::optional<ProcessUsage> running = reader.usage(child.pid());
    for (int attempt = 0; attempt < 1000 && running && running->residentBytes == 0; ++attempt) {
        std::this_thread::sleep_for(2ms);
        running = reader.usage(child.pid());
    }
    ASSERT_TRUE(running);
    EXPECT_GT(running->residentBytes, 0u);

    // Killed but not yet reaped, the child is a zombie, which counts as gone already.
    child.signal(SIGKILL);
    bool gone = false;
    for (int attempt = 0; attempt < 500 && !gone; ++attempt) {
        gone = !reader.usage(child.pid());
        if (!gone) {
            std::this_thread::sleep_for(2ms);
        }
    }
    EXPECT_TRUE(gone);
    ASSERT_TRUE(child.waitFor(5s));
    EXPECT_EQ(reader.usage(child.pid()), std::nullopt);
}

TEST(ProcStatLine, TakesTheFieldsAfterTheLastClosingParenthesis) {
    EXPECT_EQ(parseProcStatLine(statLine("a) (b", "R", "12", "34", "56")), (ProcStatFields{'R', 12, 34, 56}));
    EXPECT_EQ(parseProcStatLine("1 () S 1 1 1 0 -1 0 0 0 0 0 9 8 0 0 20 0 1 0 1 1 7"),
              (ProcStatFields{'S', 9, 8, 7}))
        << "an empty name, exactly 24 fields";
    EXPECT_EQ(parseProcStatLine(""), std::nullopt);
    EXPECT_EQ(parseProcStatLine(")"), std::nullopt);
    EXPECT_EQ(parseProcStatLine("1 )( S"), std::nullopt);
}

}  // namespace
}  // namespace orvalen::platform
