// TailLogTests.cpp: the log tails come from the real tail program, with real files.
#include <Lib/TailLog.tail.adapter.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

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
    FSTailTailLogPort tail;
    EXPECT_EQ(tail.tailLog(log.string(), 20), numberedLines(6, 25));
    EXPECT_EQ(tail.tailLog(log.string(), 30), numberedLines(1, 25));
}

TEST(TailLog, MissingOrEmptyLogGivesEmptyText) {
    testing::TemporaryHome home;
    const auto empty = home.writeFile("logs/empty.log", "");
    FSTailTailLogPort tail;
    EXPECT_EQ(tail.tailLog(empty.string(), 20), "");
    EXPECT_EQ(tail.tailLog((home.path() / "logs/missing.log").string(), 20), "");
}

TEST(TailLog, OutputLargerThanThePipeBufferArrivesWhole) {
    testing::TemporaryHome home;
    // 20 lines of about 50 KB: a megabyte, far past the 64 KB a pipe holds.
    const std::string padding(50'000, 'x');
    const auto log = home.writeFile("logs/long.log", numberedLines(1, 40, padding));
    FSTailTailLogPort tail;
    EXPECT_EQ(tail.tailLog(log.string(), 20), numberedLines(21, 40, padding));
}

TEST(TailLog, FailuresComeBackAsText) {
    testing::TemporaryHome home;
    const auto binary = home.writeFile("logs/binary.log", "ok\n\xff\xfe\n");
    EXPECT_EQ(FSTailTailLogPort().tailLog(binary.string(), 20), "Error: Unable to decode log output.");
    FSTailTailLogPort missingProgram((home.path() / "no-such-tail").string());
    EXPECT_EQ(missingProgram.tailLog(binary.string(), 20),
              "Error: Unable to read log file - No such file or directory");
}

}  // namespace
}  // namespace orvalen::query
