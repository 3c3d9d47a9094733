// TopMonitorTests.cpp: the live monitor's read-draw cycle against a real status file, with the waits
// and the screen captured instead of slept and printed.
#include <Lib/TopMonitor.h>
#include <Lib/TopScreen.h>

#include <OrvalenTestSupport/ManualClock.h>
#include <OrvalenTestSupport/ReadOnlyFolder.h>
#include <OrvalenTestSupport/SmallDisk.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <sys/stat.h>

namespace orvalen::query {
namespace {

using namespace std::chrono_literals;

// A file written at `updatedAt` (the test clock's start by default).
std::string statusFile(const std::string& captureState,
                       const std::string& updatedAt = "2026-12-16T02:56:26Z") {
    return R"({"updatedAt":")" + updatedAt + R"(","capture":{"state":")" + captureState +
           R"("},"analysis":{"phase":"idle"},)"
           R"("queue":{"depth":0,"realtime":0,"normal":0,"critical":0,"currentJobLabel":"",)"
           R"("isProcessing":false,"circuitOpen":false,"energyMode":"unknown"},)"
           R"("bridge":{"state":"idle","method":"","pid":0,"since":"2026-12-16T02:56:00Z"},)"
           R"("gliner":{"active":false},"backfill":{"active":false,"attempted":0,"enriched":0},)"
           R"("cpu":{"recorderRSS_GB":0.1,"bridgeRSS_GB":0,"bridgeCPU_pct":0}})";
}

class TopMonitorTest : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    std::filesystem::path path = home.orvalenFolder() / "pipeline-status.json";
    testing::ManualClock clock{std::chrono::system_clock::time_point(1797389786s)};
    std::vector<std::string> writes;
    std::vector<std::chrono::seconds> sleeps;
    TopMonitor monitor{path, [this](const std::string& bytes) { writes.push_back(bytes); },
                       [this](std::chrono::seconds period) {
                           sleeps.push_back(period);
                           clock.advance(period);
                       },
                       clock};

    void writeStatus(const std::string& text) { home.writeFile(".orvalen/pipeline-status.json", text); }
};

TEST_F(TopMonitorTest, AMissingFileAtStartPrintsTheNotFoundLines) {
    EXPECT_FALSE(monitor.showFirstScreen());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0],
              "No pipeline status found. Is the recorder running?\nExpected: " + path.string() + "\n");
    EXPECT_TRUE(sleeps.empty());
}

// A data folder that cannot be written (a read-only disk) keeps any recorder from running there:
// the not-found lines and every screen say so, with the folder and the cause.
TEST_F(TopMonitorTest, ADataFolderThatCannotBeWrittenIsSaidOnEveryScreen) {
    std::filesystem::create_directories(home.orvalenFolder());
    {
        const testing::ReadOnlyFolder readOnly(home.orvalenFolder());
        const std::string why = std::strerror(readOnly.refusal());
        EXPECT_FALSE(monitor.showFirstScreen());
        EXPECT_EQ(writes.back(), "No pipeline status found. Is the recorder running?\nExpected: " +
                                     path.string() + "\nThe data folder " + home.orvalenFolder().string() +
                                     " cannot be written (" + why + "): the recorder cannot run there.\n");
    }
    writeStatus(statusFile("running", "2026-12-16T02:50:26Z"));  // left by the last recorder that ran
    const testing::ReadOnlyFolder readOnly(home.orvalenFolder());
    const std::string why = std::strerror(readOnly.refusal());
    ASSERT_TRUE(monitor.showFirstScreen());
    EXPECT_NE(writes.back().find("Orvalen Pipeline Monitor \u2022 refresh 2s \u2022 "), std::string::npos);
    EXPECT_NE(writes.back().find("\n\n  The data folder " + home.orvalenFolder().string() +
                                 " cannot be written (" + why +
                                 "): the recorder cannot run there\n\n  Recorder:  not running or not "
                                 "updating\n"),
              std::string::npos)
        << writes.back();
}

struct UnreadableStatusCase {
    const char* name;
    std::function<void(const std::filesystem::path& path)> arrange;
    const char* problem;
};

TEST_F(TopMonitorTest, AFileThatCannotBeReadIsNamedAndTheMonitorGoesOn) {
    namespace fs = std::filesystem;
    const auto writeText = [](const char* text) {
        return [text](const fs::path& file) { std::ofstream(file) << text; };
    };
    const UnreadableStatusCase cases[] = {
        {"empty", writeText(""), " does not hold a pipeline status"},
        {"not JSON", writeText("not json"), " does not hold a pipeline status"},
        {"keys missing", writeText("{}"), " does not hold a pipeline status"},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); },
         " is a folder, not a regular file"},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         " is a FIFO, not a regular file"},
        // Sparse: no reader takes 400 MB of a status file into its memory (it cost `status` 1.6 GB).
        {"far larger than a status file",
         [&writeText](const fs::path& file) {
             writeText("{}")(file);
             fs::resize_file(file, 400'000'000);
         },
         " is larger than 1.0 MB (400 MB)"},
    };
    for (const UnreadableStatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        writes.clear();
        fs::remove_all(path);
        fs::create_directories(path.parent_path());
        c.arrange(path);
        EXPECT_TRUE(monitor.showFirstScreen());
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_TRUE(writes[0].starts_with(kClearScreen));
        EXPECT_NE(writes[0].find("  Cannot read the pipeline status: " + path.string() + c.problem + "\n"),
                  std::string::npos)
            << writes[0];
        EXPECT_TRUE(writes[0].ends_with("  Press Ctrl+C to exit\n"));
    }

    // Mended by the recorder's next write: the next cycle shows it.
    fs::remove_all(path);
    writeStatus(statusFile("running"));
    monitor.refresh();
    EXPECT_NE(writes.back().find("  Capture:   running\n"), std::string::npos);
}

TEST_F(TopMonitorTest, RedrawsEveryTwoSecondsAndSaysWhenTheFileCannotBeRead) {
    writeStatus(statusFile("running"));
    ASSERT_TRUE(monitor.showFirstScreen());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(writes[0].starts_with(kClearScreen));
    EXPECT_NE(writes[0].find("             for 26.0s\n"), std::string::npos);

    monitor.refresh();  // the same file again: a new screen with the clock moved on
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(writes[1].find("             for 28.0s\n"), std::string::npos);

    std::filesystem::remove(path);
    monitor.refresh();
    writeStatus("{\"updatedAt\":");  // cut short
    monitor.refresh();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_NE(writes[2].find("  Cannot read the pipeline status: " + path.string() + " is gone\n"),
              std::string::npos);
    EXPECT_NE(writes[3].find(path.string() + " does not hold a pipeline status\n"), std::string::npos);

    writeStatus(statusFile("paused"));
    monitor.refresh();
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_NE(writes[4].find("  Capture:   paused\n"), std::string::npos);
    EXPECT_NE(writes[4].find("             for 34.0s\n"), std::string::npos);
    EXPECT_EQ(sleeps, std::vector<std::chrono::seconds>(4, 2s));
}

TEST_F(TopMonitorTest, AFileTheRecorderNoLongerRewritesIsShownAsStaleWithItsLastUpdate) {
    writeStatus(statusFile("running"));
    ASSERT_TRUE(monitor.showFirstScreen());
    for (int cycle = 0; cycle < 5; ++cycle) {
        monitor.refresh();  // 10 s: still the recorder's current state
    }
    EXPECT_NE(writes.back().find("  Capture:   running\n"), std::string::npos);

    monitor.refresh();  // 12 s without an update: the recorder has stopped or stopped updating
    const std::string& stale = writes.back();
    EXPECT_TRUE(stale.starts_with(kClearScreen));
    EXPECT_EQ(stale.find("  Capture:"), std::string::npos) << "no state is shown as current";
    EXPECT_NE(stale.find("  Recorder:  not running or not updating\n"), std::string::npos) << stale;
    EXPECT_NE(stale.find("             last update "), std::string::npos);
    EXPECT_NE(stale.find(" (12 s ago)\n"), std::string::npos) << stale;

    writeStatus(statusFile("paused", "2026-12-16T02:56:38Z"));  // the recorder runs again
    monitor.refresh();
    EXPECT_NE(writes.back().find("  Capture:   paused\n"), std::string::npos);
}

TEST_F(TopMonitorTest, AFileLeftByARecorderThatStoppedLongAgoIsStaleFromTheFirstScreen) {
    writeStatus(statusFile("running", "2026-12-16T02:50:26Z"));  // 6 minutes before the clock
    ASSERT_TRUE(monitor.showFirstScreen()) << "the file is there: the monitor goes on";
    EXPECT_NE(writes.back().find("  Recorder:  not running or not updating\n"), std::string::npos);
    EXPECT_NE(writes.back().find(" (6 min ago)\n"), std::string::npos);

    writeStatus(statusFile("running", "2026-12-13T02:56:26Z"));  // three days before
    monitor.refresh();
    EXPECT_NE(writes.back().find(" (3 days ago)\n"), std::string::npos);
}

// A recorder on a disk at 0 bytes cannot rewrite its status file: `top` says so and shows capture
// paused for the full disk, as the recorder would have, not the file's last "running". A real small
// disk, filled.
TEST_F(TopMonitorTest, AFileTheRecorderCannotRewriteOnAFullDiskShowsTheFullDiskNotItsLastState) {
    if (const auto reason = testing::SmallDisk::unavailableReason()) {
        GTEST_SKIP() << *reason;
    }
    testing::SmallDisk disk(home.orvalenFolder(), 10'000'000);  // its marks: 1 MB and 2.5 MB
    TopMonitor runningRecorder{path, [this](const std::string& bytes) { writes.push_back(bytes); },
                               [this](std::chrono::seconds period) { clock.advance(period); }, clock,
                               [] { return statusfiles::RecorderLiveness::running; }};
    writeStatus(statusFile("running"));
    ASSERT_TRUE(runningRecorder.showFirstScreen());
    disk.leaveFree(0);
    for (int cycle = 0; cycle < 6; ++cycle) {
        runningRecorder.refresh();  // 12 s: not rewritten
    }
    const std::string& full = writes.back();
    EXPECT_EQ(full.find("running"), std::string::npos) << full;
    EXPECT_NE(full.find("  Recorder:  cannot rewrite its status file: the disk of ~/.orvalen is full\n"
                        "             last update "),
              std::string::npos)
        << full;
    EXPECT_NE(full.find(" (12 s ago)\n"), std::string::npos) << full;
    EXPECT_NE(full.find("  Capture:   paused (diskFull)\n"
                        "             the disk is full; recording resumes by itself when there is room\n"
                        "             needs 2.5 MB free on the disk of ~/.orvalen; "),
              std::string::npos)
        << full;

    // Room again, and still no new file: the recorder runs, busy elsewhere, as before.
    disk.removeFilling();
    runningRecorder.refresh();
    EXPECT_NE(writes.back().find("  Recorder:  running, busy: last update "), std::string::npos);
}

}  // namespace
}  // namespace orvalen::query
