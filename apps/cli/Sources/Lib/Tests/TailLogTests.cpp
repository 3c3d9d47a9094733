// TailLogTests.cpp: the log tails, read from real files, FIFOs, links and devices.
#include <Lib/TailLog.file.adapter.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>

namespace orvalen::query {
namespace {

std::string numberedLines(int first, int last, const std::string& padding = "") {
    std::string text;
    for (int i = first; i <= last; ++i) {
        text += "line " + std::to_string(i) + padding + "\n";
    }
    return text;
}

TEST(TailLog, ReturnsTheLastLinesWithTheirNewlines) {
    testing::TemporaryHome home;
    const auto log = home.writeFile("logs/recorder.log", numberedLines(1, 25));
    FileTailLogPort tail;
    EXPECT_EQ(tail.tailLog(log.string(), 20), numberedLines(6, 25));
    EXPECT_EQ(tail.tailLog(log.string(), 30), numberedLines(1, 25));
}

TEST(TailLog, MissingOrEmptyLogGivesEmptyText) {
    testing::TemporaryHome home;
    const auto empty = home.writeFile("logs/empty.log", "");
    FileTailLogPort tail;
    EXPECT_EQ(tail.tailLog(empty.string(), 20), "");
    EXPECT_EQ(tail.tailLog((home.path() / "logs/missing.log").string(), 20), "");
}

TEST(TailLog, OutputLargerThanThePipeBufferArrivesWhole) {
    testing::TemporaryHome home;
    // 20 lines of about 50 KB: a megabyte, far past the 64 KB a pipe holds.
    const std::string padding(50'000, 'x');
    const auto log = home.writeFile("logs/long.log", numberedLines(1, 40, padding));
    FileTailLogPort tail;
    EXPECT_EQ(tail.tailLog(log.string(), 20), numberedLines(21, 40, padding));
}

TEST(TailLog, ALastLineWithoutNewlineCountsAndBinaryIsRefused) {
    testing::TemporaryHome home;
    const auto unfinished = home.writeFile("logs/unfinished.log", "one\ntwo\nthree");
    EXPECT_EQ(FileTailLogPort().tailLog(unfinished.string(), 2), "two\nthree");
    const auto binary = home.writeFile("logs/binary.log", "ok\n\xff\xfe\n");
    EXPECT_EQ(FileTailLogPort().tailLog(binary.string(), 20), "Error: Unable to decode log output.");
}

TEST(TailLog, ALogLargerThanTheBoundGivesTheWholeLinesAtItsEnd) {
    testing::TemporaryHome home;
    // Five lines of 1.5 MB: only the last two fit in the bound, and the one cut by it is left out.
    const std::string padding(1'500'000, 'x');
    const auto log = home.writeFile("logs/huge.log", numberedLines(1, 5, padding));
    EXPECT_EQ(FileTailLogPort().tailLog(log.string(), 20), numberedLines(4, 5, padding));
}

struct UnreadableLogCase {
    const char* name;
    std::function<void(const std::filesystem::path& log)> arrange;
};

// Each of these hung `status` (tail waiting on a FIFO) or filled its memory (a link to /dev/zero)
// before the tails were read by the tool itself.
TEST(TailLog, AnythingButARegularFileIsUnreadableAtOnce) {
    namespace fs = std::filesystem;
    const UnreadableLogCase cases[] = {
        {"a FIFO without a writer", [](const fs::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& log) { fs::create_symlink("/dev/zero", log); }},
        {"a link to /dev/urandom", [](const fs::path& log) { fs::create_symlink("/dev/urandom", log); }},
        {"a folder", [](const fs::path& log) { fs::create_directory(log); }},
    };
    for (const UnreadableLogCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryHome home;
        fs::create_directories(home.path() / "logs");
        const fs::path log = home.path() / "logs" / "recorder.log";
        c.arrange(log);
        EXPECT_EQ(FileTailLogPort().tailLog(log.string(), 20),
                  "Error: Unable to read log file - not a regular file");
    }
}

}  // namespace
}  // namespace orvalen::query
