// LogTests.cpp: the log line format, the background append to ~/.orvalen/logs/recorder.log, the
// lazy, retried creation of the folder and the file, and a full disk: whole lines or none, and one
// line once it can write again. Real files in a temporary home, and a real small disk.
#include <Foundation/Log.h>

#include <OrvalenTestSupport/FileMode.h>
#include <OrvalenTestSupport/ManualClock.h>
#include <OrvalenTestSupport/SmallDisk.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace orvalen {
namespace {

using orvalen::testing::ScopedLogCapture;
using testing::TemporaryHome;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A console that a test can read back.
struct CapturedConsole {
    CapturedConsole() : file(std::tmpfile()) {}
    ~CapturedConsole() { std::fclose(file); }
    std::string contents() const {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            text.append(buffer, n);
        }
        return text;
    }
    std::FILE* file;
};

TEST(Log, FirstLineCreatesFolderAndFileWithTheTimeStampedLine) {
    TemporaryHome home;
    testing::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1741356309)));
    CapturedConsole console;
    const auto logs = home.orvalenFolder() / "logs";
    {
        Logger logger(logs, clock, console.file);
        logger.log("[StreamCapture] Stopped.");
        // Standard output has the line before log() returns.
        EXPECT_EQ(console.contents(), "[2025-03-07T14:05:09Z] [StreamCapture] Stopped.\n");
        logger.waitUntilWritten();
    }
    EXPECT_EQ(TemporaryHome::readFile(logs / "recorder.log"),
              "[2025-03-07T14:05:09Z] [StreamCapture] Stopped.\n");
}

// The log tells what the person did on their computer: the folders the first line makes and the
// file are theirs alone, whatever the umask of the process that logs (a test, a helper program).
TEST(Log, WhatTheFirstLineMakesIsTheUsersAloneWhateverTheUmask) {
    TemporaryHome home;
    const auto logs = home.orvalenFolder() / "logs";
    const mode_t previous = ::umask(022);
    {
        CapturedConsole console;
        Logger logger(logs, systemClock(), console.file);
        logger.log("[test] a line");
        logger.waitUntilWritten();
    }
    ::umask(previous);
    EXPECT_EQ(testing::permissionBits(home.orvalenFolder()), 0700u);
    EXPECT_EQ(testing::permissionBits(logs), 0700u);
    EXPECT_EQ(testing::permissionBits(logs / "recorder.log"), 0600u);
    EXPECT_EQ(testing::permissionBits(home.path()), 0700u) << "what was there is left as it was";
}

TEST(Log, AppendsToAnExistingFileAndKeepsMultiLineMessagesAsGiven) {
    TemporaryHome home;
    const auto file = home.writeFile(".orvalen/logs/recorder.log", "earlier line\n");
    testing::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(0)));
    CapturedConsole console;
    {
        Logger logger(file.parent_path(), clock, console.file);
        logger.log("first\nsecond");
    }  // the destructor writes what is still queued
    EXPECT_EQ(TemporaryHome::readFile(file), "earlier line\n[1970-01-01T00:00:00Z] first\nsecond\n");
}

TEST(Log, LinesHeldBackReachTheFileOnlyOnceReleasedAndNeverOnceDropped) {
    TemporaryHome home;
    testing::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(0)));
    const auto file = home.writeFile(".orvalen/logs/recorder.log", "the running recorder's line\n");
    for (const bool release : {true, false}) {
        SCOPED_TRACE(release ? "this recorder holds the lock" : "another recorder holds the lock");
        home.writeFile(".orvalen/logs/recorder.log", "the running recorder's line\n");
        CapturedConsole console;
        {
            Logger logger(file.parent_path(), clock, console.file);
            logger.setFileMode(Logger::FileMode::holding);
            logger.log("before the lock");
            logger.waitUntilWritten();  // held lines do not count: this returns
            EXPECT_EQ(TemporaryHome::readFile(file), "the running recorder's line\n");
            logger.setFileMode(release ? Logger::FileMode::writing : Logger::FileMode::dropping);
            logger.log("after the lock");
            // Dropped for good: a later release cannot bring the file back.
            logger.setFileMode(Logger::FileMode::writing);
            logger.log("at the end");
            logger.waitUntilWritten();
        }
        EXPECT_EQ(TemporaryHome::readFile(file),
                  release ? "the running recorder's line\n[1970-01-01T00:00:00Z] before the lock\n"
                            "[1970-01-01T00:00:00Z] after the lock\n[1970-01-01T00:00:00Z] at the end\n"
                          : "the running recorder's line\n");
        EXPECT_EQ(linesOf(console.contents()).size(), 3u) << "standard output has every line at once";
    }
}

TEST(Log, RetriesOpeningTheFileForEveryLine) {
    TemporaryHome home;
    // A plain file where the logs folder should be: neither the folder nor the log can be created.
    const auto blocker = home.writeFile(".orvalen/logs", "not a folder");
    CapturedConsole console;
    testing::ManualClock clock;
    Logger logger(blocker, clock, console.file);
    logger.log("lost from the file");
    logger.waitUntilWritten();
    std::filesystem::remove(blocker);
    logger.log("written once the folder can be made");
    logger.waitUntilWritten();

    // Standard output is complete, and says what the file misses as the file does.
    EXPECT_EQ(linesOf(console.contents()).size(), 3u);
    const auto fileLines = linesOf(TemporaryHome::readFile(blocker / "recorder.log"));
    ASSERT_EQ(fileLines.size(), 2u);
    EXPECT_NE(fileLines[0].find("] [Log] The log could not be written for 0 s (Not a directory): 1 line is "
                                "missing before this one"),
              std::string::npos)
        << fileLines[0];
    EXPECT_TRUE(fileLines[1].ends_with("] written once the folder can be made"));
}

TEST(Log, OnAFullDiskTheFileTakesWholeLinesOrNoneAndSaysOnceHowLongItCouldNotWrite) {
    if (const auto reason = testing::SmallDisk::unavailableReason()) {
        GTEST_SKIP() << *reason;
    }
    TemporaryHome home;
    testing::SmallDisk disk(home.orvalenFolder(), 1'000'000);
    testing::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1741356309)));
    CapturedConsole console;
    const auto logs = home.orvalenFolder() / "logs";
    Logger logger(logs, clock, console.file);
    logger.log("[test] before");
    logger.waitUntilWritten();

    // The disk fills up; lines of many lengths go on, so the last of its room ends inside one.
    disk.leaveFree(0);
    constexpr int kWhileFull = 200;
    for (int i = 0; i < kWhileFull; ++i) {
        logger.log("[test] while full " + std::to_string(i) + " " + std::string(37 + i % 50, 'x'));
    }
    logger.waitUntilWritten();
    clock.advance(std::chrono::seconds(24));
    disk.removeFilling();
    logger.log("[test] after");
    logger.log("[test] later");
    logger.waitUntilWritten();

    const std::vector<std::string> lines = linesOf(TemporaryHome::readFile(logs / "recorder.log"));
    const std::regex wholeLine(R"(\[2025-03-07T14:05:(09|33)Z\] \[(test|Log)\] [^\[]*)");
    int writtenWhileFull = 0;
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, wholeLine)) << "a torn line: " << line;
        writtenWhileFull += line.find("while full") != std::string::npos ? 1 : 0;
    }
    const int lost = kWhileFull - writtenWhileFull;
    ASSERT_GT(lost, 0) << "the disk took every line";
    ASSERT_GE(lines.size(), 4u);
    const std::string notice =
        "[2025-03-07T14:05:33Z] [Log] The log could not be written for 24 s (No space "
        "left on device): " +
        std::to_string(lost) + " lines are missing before this one";
    EXPECT_EQ(lines[lines.size() - 3], notice);
    EXPECT_EQ(lines[lines.size() - 2], "[2025-03-07T14:05:33Z] [test] after");
    EXPECT_EQ(lines.back(), "[2025-03-07T14:05:33Z] [test] later");
    const std::string printed = console.contents();
    EXPECT_NE(printed.find(notice + "\n"), std::string::npos) << "standard output says it too";
    EXPECT_EQ(printed.find("[Log]"), printed.rfind("[Log]")) << "said once";
}

TEST(Log, LinesOfOneThreadKeepTheirOrderAcrossThreads) {
    TemporaryHome home;
    CapturedConsole console;
    const auto logs = home.orvalenFolder() / "logs";
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 200;
    {
        Logger logger(logs, systemClock(), console.file);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&logger, t] {
                for (int i = 0; i < kLinesEach; ++i) {
                    logger.log("[T" + std::to_string(t) + "] " + std::to_string(i));
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    const std::regex form(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \[T(\d)\] (\d+))");
    std::vector<int> next(kThreads, 0);
    const auto lines = linesOf(TemporaryHome::readFile(logs / "recorder.log"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, form)) << line;
        const int thread = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), next[thread]++) << line;
    }
}

TEST(Log, TheProcessLogFollowsHomeAndCapturesMessages) {
    // The process-wide log reads HOME once, at its first line. The "threadsafe" death-test style runs
    // the body in a freshly started copy of this program, so that line is the first one there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TemporaryHome home;
            ScopedLogCapture capture;
            log("[Test] hello");
            waitForLogWrites();
            const auto lines =
                linesOf(TemporaryHome::readFile(home.orvalenFolder() / "logs" / "recorder.log"));
            const bool ok = capture.messages() == std::vector<std::string>{"[Test] hello"} &&
                            Logger::defaultLogsFolder() == home.orvalenFolder() / "logs" &&
                            lines.size() == 1 && lines[0].ends_with("] [Test] hello");
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvalen
