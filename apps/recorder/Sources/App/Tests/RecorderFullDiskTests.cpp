// RecorderFullDiskTests.cpp: the real recorder under Xvfb with its data folder on a small disk of the
// test's own (testing::SmallDisk, a tmpfs the test fills for real). When the disk runs out of room,
// capture pauses for it (no frame more, no failed write), the log says so once with the room it
// needs, every surface the query tool reads says so with the figures, and once the room is back
// capture resumes by itself.
#include "RecorderProcess.h"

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
#include <optional>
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
        // Room for the resume's mark, and a little more.
        disk_.emplace(home_.orvalenFolder(), 300 * kMB);
    }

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
    nlohmann::json queryStatus() const {
        ChildProcess status({(fs::path(testing::recorderPath()).parent_path() / "orvalen-query").string(),
                             "status", "--json"},
                            {{"HOME", home_.path().string()}});
        const auto exit = status.waitFor(kStartUpTimeout);
        return exit && exit->exited ? nlohmann::json::parse(exit->standardOutput, nullptr, false)
                                    : nlohmann::json();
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

    // Another program fills the disk: the next changed screen is not written, and capture pauses.
    disk_->leaveFree(40 * kMB);
    ASSERT_TRUE(eventually(
        [&] {
            changeTheScreen();
            return recorder.standardOutputSoFar().find("[RecorderState] paused (diskFull)") !=
                   std::string::npos;
        },
        kStartUpTimeout))
        << recorder.standardOutputSoFar();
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
    EXPECT_NEAR(static_cast<double>(*paused.capture.diskFreeBytes), 40.0 * kMB, 5.0 * kMB);
    EXPECT_EQ(paused.capture.diskNeededBytes, 250 * kMB);
    const nlohmann::json status = queryStatus();
    ASSERT_TRUE(status.is_object()) << status.dump();
    EXPECT_EQ(status["data"]["operational"]["diagnosis"], "NO_CAPTURE");
    EXPECT_NE(status["data"]["operational"]["diagnosis_message"].get<std::string>().find(
                  "the disk is full; recording resumes by itself when there is room (it needs 250 MB free"),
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

}  // namespace
}  // namespace orvalen::app
