// RecorderFullDiskTests.cpp: the real recorder under Xvfb with its data folder on a small disk of the
// test's own (testing::SmallDisk, a tmpfs the test fills for real). When the disk runs out of room,
// capture pauses for it (no frame more, no failed write), the log says so once with the room it
// needs, every surface the query tool reads says so with the figures, and once the room is back
// capture resumes by itself. The room it needs fits the disk: a 150 MB one, which never has the
// default 250 MB free, resumes once it has the room a start needs.
#include "RecorderProcess.h"

#include <Capture/DiskRoomGate.h>
#include <OrvalenStatusFiles/PipelineSnapshot.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/SmallDisk.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/DesktopXClient.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvalen::testing::ChildProcess;
using ::orvalen::testing::eventually;
using ::orvalen::testing::SmallDisk;
using ::orvalen::testing::TemporaryHome;
using testing::kStartUpTimeout;

constexpr std::int64_t kMB = 1'000'000;

class RecorderFullDiskSlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = SmallDisk::unavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        disk_.emplace(home_.orvalenFolder(), diskBytes());
    }
    // Its marks: 30 MB and 75 MB (a tenth and a quarter of a disk under a gigabyte).
    virtual std::int64_t diskBytes() const { return 300 * kMB; }

    // 0 until the migrations have made the table.
    std::int64_t framesStored() const {
        try {
            return std::stoll(::orvalen::testing::queryRows(home_.orvalenFolder() / "orvalen.db",
                                                            "SELECT COUNT(*) FROM frames")
                                  .at(0));
        } catch (const std::exception&) {
            return 0;
        }
    }
    // A screen that differs from the one before, each time.
    void changeTheScreen() { desktop_.fill(0, 0, 1280, 720, (colour_ += 0x305070) & 0xFFFFFF); }
    std::optional<statusfiles::PipelineSnapshot> statusFile() const {
        return statusfiles::PipelineSnapshot::read(home_.orvalenFolder() / "pipeline-status.json");
    }
    // Another program fills the disk until `freeBytes` are left, and the screen changes until the
    // recorder says capture paused for it (the next changed screen is not written).
    bool fillTheDiskUntilCapturePauses(ChildProcess& recorder, std::int64_t freeBytes) {
        disk_->leaveFree(freeBytes);
        return eventually(
            [&] {
                changeTheScreen();
                return recorder.standardOutputSoFar().find("[RecorderState] paused (diskFull)") !=
                       std::string::npos;
            },
            kStartUpTimeout);
    }

    TemporaryHome home_;
    std::optional<SmallDisk> disk_;
    ::orvalen::testing::XvfbServer xvfb_;
    ::orvalen::testing::DesktopXClient desktop_{xvfb_.display()};
    std::uint32_t colour_ = 0x204060;
};

TEST_F(RecorderFullDiskSlow, AFullDiskPausesCaptureSaysTheRoomItNeedsAndResumesByItselfOnceThereIsRoom) {
    ChildProcess recorder({testing::recorderPath()}, testing::recorderEnvironment(home_, xvfb_.display()));
    ASSERT_TRUE(eventually([&] { return framesStored() > 0; }, kStartUpTimeout))
        << recorder.standardOutputSoFar();

    ASSERT_TRUE(fillTheDiskUntilCapturePauses(recorder, 20 * kMB)) << recorder.standardOutputSoFar();
    const std::string dataFolder = home_.orvalenFolder().string();
    EXPECT_NE(recorder.standardOutputSoFar().find("[DiskRoom] The disk of " + dataFolder + " is full (only "),
              std::string::npos)
        << recorder.standardOutputSoFar();
    const std::int64_t storedWhileFull = framesStored();
    ASSERT_TRUE(eventually(
        [&] {
            const auto file = statusFile();
            return file && file->capture.reason == "diskFull" && file->capture.diskFreeBytes.has_value();
        },
        kStartUpTimeout));
    const statusfiles::PipelineSnapshot paused = *statusFile();
    EXPECT_EQ(paused.capture.state, "paused");
    EXPECT_NEAR(static_cast<double>(*paused.capture.diskFreeBytes), 20.0 * kMB, 5.0 * kMB);
    // The disk is whole pages: a little more than 300 MB.
    EXPECT_NEAR(static_cast<double>(paused.capture.diskNeededBytes.value_or(0)), 75.0 * kMB, 0.1 * kMB);
    const nlohmann::json status = testing::queryStatus(home_);
    ASSERT_TRUE(status.is_object()) << status.dump();
    EXPECT_EQ(status["data"]["operational"]["diagnosis"], "NO_CAPTURE");
    EXPECT_NE(status["data"]["operational"]["diagnosis_message"].get<std::string>().find(
                  "the disk is full; recording resumes by itself when there is room (it needs 75 MB free"),
              std::string::npos)
        << status.dump();
    // The screen changes while the recorder writes its status twice more (every 2 s): the stream
    // would have ticked meanwhile, were it running.
    changeTheScreen();
    const auto changedAt = statusFile()->updatedAt;
    ASSERT_TRUE(eventually(
        [&] {
            const auto file = statusFile();
            return file && file->updatedAt >= changedAt + 4s;
        },
        kStartUpTimeout));
    EXPECT_EQ(framesStored(), storedWhileFull) << "nothing is written while the disk is full";

    // The room is back: within the gate's next look capture resumes, and keeps what changes.
    disk_->removeFilling();
    ASSERT_TRUE(
        recorder.waitForOutput("free on the disk of " + dataFolder + ": capture resumes", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_TRUE(eventually(
        [&] {
            changeTheScreen();
            return framesStored() > storedWhileFull;
        },
        kStartUpTimeout))
        << recorder.standardOutputSoFar();
    EXPECT_TRUE(eventually([&] { return statusFile() && statusFile()->capture.state == "running"; },
                           kStartUpTimeout));

    const auto exit = testing::quit(recorder, SIGTERM);
    EXPECT_EQ(testing::occurrences(exit.standardOutput, "[DiskRoom] "), 2u) << exit.standardOutput;
    EXPECT_NE(exit.standardOutput.find("free on the disk of " + dataFolder + ": capture resumes"),
              std::string::npos)
        << exit.standardOutput;
    EXPECT_EQ(exit.standardOutput.find("[StreamCapture] Filesystem error"), std::string::npos)
        << "the disk was not written to its last byte";
}

// A disk at 0 bytes: the recorder cannot rewrite its status file, nor write its log. `status` and
// `top` say the disk is full themselves, never that capture runs; the log holds whole lines only,
// and once there is room it says how long it could not write.
TEST_F(RecorderFullDiskSlow, AtZeroBytesStatusAndTopSayTheDiskIsFullAndTheLogSaysWhatItMissed) {
    ChildProcess recorder({testing::recorderPath()}, testing::recorderEnvironment(home_, xvfb_.display()));
    ASSERT_TRUE(eventually([&] { return framesStored() > 0; }, kStartUpTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(fillTheDiskUntilCapturePauses(recorder, 0)) << recorder.standardOutputSoFar();
    const fs::path logFile = home_.orvalenFolder() / "logs" / "recorder.log";
    ASSERT_TRUE(eventually(
        [&] { return TemporaryHome::readFile(logFile).find("Failed to export status") != std::string::npos; },
        kStartUpTimeout));
    // The log's last page still has room for a few lines, which the disk need not give. A whole line
    // of the test's own fills it, right after a line of the recorder's (the next comes 2 s later), so
    // the recorder's next line needs a page the disk does not have.
    {
        constexpr std::uintmax_t kPage = 4096;
        const std::string head = "[2026-01-01T00:00:00Z] [test] the rest of the log's page ";
        std::uintmax_t room = kPage - fs::file_size(logFile) % kPage;
        room += room < head.size() + 1 ? kPage : 0;
        std::ofstream(logFile, std::ios::app) << head << std::string(room - head.size() - 1, 'x') << '\n';
    }
    // The status file stays as it was last written: after 10 s it is no current state.
    const auto lastWritten = statusFile()->updatedAt;
    ASSERT_TRUE(eventually(
        [&] {
            return std::chrono::system_clock::now() >
                   lastWritten + statusfiles::PipelineSnapshot::kStaleAfter + 2s;
        },
        kStartUpTimeout));
    EXPECT_EQ(statusFile()->updatedAt, lastWritten) << "the disk took a status file";

    const nlohmann::json status = testing::queryStatus(home_);
    ASSERT_TRUE(status.is_object()) << status.dump();
    const std::string message = status["data"]["operational"]["diagnosis_message"].get<std::string>();
    EXPECT_EQ(status["data"]["operational"]["diagnosis"], "NO_CAPTURE") << message;
    EXPECT_EQ(message.rfind("Capture is paused: the disk is full; recording resumes by itself when there is "
                            "room (it needs 75 MB free on the disk of ~/.orvalen; ",
                            0),
              0u)
        << message;
    EXPECT_EQ(message.find("Frames are being captured"), std::string::npos) << message;

    const std::string top = testing::queryTopScreen(home_);
    EXPECT_NE(top.find("  Recorder:  cannot rewrite its status file: the disk of "
                       "~/.orvalen is full\n"),
              std::string::npos)
        << top;
    EXPECT_NE(top.find("  Capture:   paused (diskFull)\n"), std::string::npos);
    EXPECT_EQ(top.find("running"), std::string::npos) << top;

    // Room again: capture resumes, and the log says once what it could not write.
    disk_->removeFilling();
    const std::string dataFolder = home_.orvalenFolder().string();
    ASSERT_TRUE(
        recorder.waitForOutput("free on the disk of " + dataFolder + ": capture resumes", kStartUpTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(eventually(
        [&] { return TemporaryHome::readFile(logFile).find("capture resumes") != std::string::npos; },
        kStartUpTimeout));
    const auto exit = testing::quit(recorder, SIGTERM);
    const std::string log = TemporaryHome::readFile(logFile);
    EXPECT_EQ(testing::occurrences(log, "] [Log] The log could not be written for "), 1u) << log;
    EXPECT_NE(log.find(" s (No space left on device): "), std::string::npos) << log;
    // A line the disk took only part of would run into the next ("[2026[2026-...").
    const std::regex timeStamped(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \S.*)");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[2")) {
            EXPECT_TRUE(std::regex_match(line, timeStamped)) << "a torn line: " << line;
        }
    }
}

// A disk too small for the default marks: 150 MB, which has 250 MB free never.
class RecorderSmallDiskSlow : public RecorderFullDiskSlow {
protected:
    std::int64_t diskBytes() const override { return 150 * kMB; }
};

TEST_F(RecorderSmallDiskSlow, ASmallDiskFilledThenEmptiedResumesCaptureAtTheNextLookAndStaysResumed) {
    // Every changed screen kept at once: a screen that changes whole every second is busy, whose
    // changes would otherwise wait for a minute.
    auto environment = testing::recorderEnvironment(home_, xvfb_.display());
    environment["ORVALEN_SMALL_CHANGE_SETTLE"] = "0";
    environment["ORVALEN_SMALL_CHANGE_SPACING"] = "0";
    ChildProcess recorder({testing::recorderPath()}, environment);
    ASSERT_TRUE(eventually([&] { return framesStored() > 0; }, kStartUpTimeout))
        << recorder.standardOutputSoFar();
    ASSERT_TRUE(fillTheDiskUntilCapturePauses(recorder, 2 * kMB)) << recorder.standardOutputSoFar();
    ASSERT_TRUE(eventually(
        [&] {
            const auto file = statusFile();
            return file && file->capture.reason == "diskFull" && file->capture.diskNeededBytes.has_value();
        },
        kStartUpTimeout));
    EXPECT_NEAR(static_cast<double>(statusFile()->capture.diskNeededBytes.value_or(0)), 37.5 * kMB, 0.1 * kMB)
        << "a quarter of the disk";

    // Emptied: the gate's next look (every 5 s) finds the room and resumes.
    disk_->removeFilling();
    const auto emptied = std::chrono::steady_clock::now();
    const std::string dataFolder = home_.orvalenFolder().string();
    ASSERT_TRUE(recorder.waitForOutput("free on the disk of " + dataFolder + ": capture resumes",
                                       capture::DiskRoomGate::kRecheckInterval + 3s))
        << recorder.standardOutputSoFar();
    EXPECT_LE(std::chrono::steady_clock::now() - emptied, capture::DiskRoomGate::kRecheckInterval + 3s);
    const std::int64_t storedAtResume = framesStored();
    EXPECT_TRUE(eventually(
        [&] {
            changeTheScreen();
            return framesStored() > storedAtResume + 2;
        },
        kStartUpTimeout))
        << recorder.standardOutputSoFar();
    // Frames go on being written over three of the gate's looks, and capture does not stop again.
    const auto resumedAt = statusFile()->updatedAt;
    ASSERT_TRUE(eventually(
        [&] {
            changeTheScreen();
            const auto file = statusFile();
            return file && file->updatedAt >= resumedAt + 3 * capture::DiskRoomGate::kRecheckInterval;
        },
        kStartUpTimeout));
    EXPECT_EQ(statusFile()->capture.state, "running");

    const auto exit = testing::quit(recorder, SIGTERM);
    EXPECT_EQ(testing::occurrences(exit.standardOutput, "[DiskRoom] "), 2u) << exit.standardOutput;
}

}  // namespace
}  // namespace orvalen::app
