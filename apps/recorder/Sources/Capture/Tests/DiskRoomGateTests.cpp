// DiskRoomGateTests.cpp: the gate over the data folder's disk: it pauses below its low mark or on a
// write that failed for lack of room, tells each new figure while paused, resumes at its high mark
// on a 5-second re-check (a hand-moved clock), and says each spell of a full disk once.
#include <Capture/DiskRoomGate.h>

#include "GateTimeline.h"

#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace orvalen::capture {
namespace {

using orvalen::testing::ScopedLogCapture;

constexpr std::int64_t kMB = 1'000'000;

class DiskRoomGateTest : public ::testing::Test {
protected:
    DiskRoomGateTest() {
        gate.setOnPause(
            [this](std::int64_t free) { events.push_back("pause " + std::to_string(free / kMB)); });
        gate.setOnResume([this] { events.push_back("resume"); });
    }
    void elapse(Clock::Duration step) { time.elapse(step); }
    std::vector<std::string> lines() const { return logs.messagesStartingWith("[DiskRoom]"); }

    GateTimeline time;
    ScopedLogCapture logs;
    std::optional<std::int64_t> free = 5'000 * kMB;
    std::vector<std::filesystem::path> asked;
    std::vector<std::string> events;
    DiskRoomGate gate{"/home/ana/.orvalen/frames",
                      [this](const std::filesystem::path& folder) {
                          asked.push_back(folder);
                          return free;
                      },
                      time.context.get_executor(), time.clock, time.mainActor};
};

TEST_F(DiskRoomGateTest, PausesBelowItsLowMarkAndResumesByItselfAtItsHighMark) {
    EXPECT_TRUE(gate.hasRoomForFrame());
    EXPECT_EQ(asked.front(), "/home/ana/.orvalen/frames");
    free = 100 * kMB;
    EXPECT_TRUE(gate.hasRoomForFrame()) << "100 MB free is still room";
    free = 12 * kMB;
    EXPECT_FALSE(gate.hasRoomForFrame());
    EXPECT_TRUE(gate.isCurrentlyPaused());
    EXPECT_EQ(gate.freeBytes(), 12 * kMB);
    EXPECT_FALSE(gate.hasRoomForFrame()) << "paused: no frame, and no second look";
    EXPECT_EQ(events, (std::vector<std::string>{"pause 12"}));
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "[DiskRoom] The disk of /home/ana/.orvalen is full (only 12 MB free): capture pauses "
                  "until 250 MB are free, and resumes by itself"}));

    // Every 5 s it looks again: a new figure is told, the same one is not; room below the high mark
    // does not resume.
    elapse(DiskRoomGate::kRecheckInterval);
    free = 180 * kMB;
    elapse(DiskRoomGate::kRecheckInterval);
    elapse(DiskRoomGate::kRecheckInterval);
    EXPECT_EQ(events, (std::vector<std::string>{"pause 12", "pause 180"}));
    EXPECT_TRUE(gate.isCurrentlyPaused());
    free = 250 * kMB;
    elapse(DiskRoomGate::kRecheckInterval);
    EXPECT_EQ(events, (std::vector<std::string>{"pause 12", "pause 180", "resume"}));
    EXPECT_FALSE(gate.isCurrentlyPaused());
    EXPECT_EQ(gate.freeBytes(), std::nullopt);
    EXPECT_TRUE(gate.hasRoomForFrame());
    EXPECT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines().back(), "[DiskRoom] 250 MB free on the disk of /home/ana/.orvalen: capture resumes");
    const std::size_t looks = asked.size();
    elapse(DiskRoomGate::kRecheckInterval);
    EXPECT_EQ(asked.size(), looks) << "no re-check while capture runs";
}

TEST_F(DiskRoomGateTest, AWriteThatFailedForLackOfRoomPausesAndTheSameSpellIsSaidOnce) {
    EXPECT_TRUE(DiskRoomGate::isLackOfRoom(ENOSPC));
    EXPECT_TRUE(DiskRoomGate::isLackOfRoom(EDQUOT));
    EXPECT_FALSE(DiskRoomGate::isLackOfRoom(EACCES));
    EXPECT_FALSE(DiskRoomGate::isLackOfRoom(0));

    // Another program took the last of it between the look and the write.
    gate.noRoom("cannot write /home/ana/.orvalen/frames/x.jpg: No space left on device");
    EXPECT_TRUE(gate.isCurrentlyPaused());
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[DiskRoom] The disk of /home/ana/.orvalen is full (cannot write "
                           "/home/ana/.orvalen/frames/x.jpg: No space left on device): capture pauses until "
                           "250 MB are free, and resumes by itself"}));
    gate.noRoom("again");
    EXPECT_EQ(events, (std::vector<std::string>{"pause 5000"}));
    elapse(DiskRoomGate::kRecheckInterval);
    EXPECT_EQ(events.back(), "resume");

    // A quota the free space does not show: the first write after the resume fails too. It is the
    // same spell: paused again, and nothing more in the log until a frame has been stored.
    gate.noRoom("Disk quota exceeded");
    elapse(DiskRoomGate::kRecheckInterval);
    EXPECT_EQ(events, (std::vector<std::string>{"pause 5000", "resume", "pause 5000", "resume"}));
    EXPECT_EQ(lines().size(), 2u);
    gate.onFrameStored();
    gate.noRoom("Disk quota exceeded");
    EXPECT_EQ(lines().size(), 3u) << "a new spell after a stored frame";

    // A disk that falls below the low mark after a resume is a new spell, stored frame or not.
    elapse(DiskRoomGate::kRecheckInterval);
    free = 1 * kMB;
    EXPECT_FALSE(gate.hasRoomForFrame());
    EXPECT_EQ(lines().size(), 5u);
}

TEST_F(DiskRoomGateTest, ADiskWhoseRoomCannotBeReadHasRoomAndAMissingFolderIsLookedUpAbove) {
    free.reset();
    EXPECT_TRUE(gate.hasRoomForFrame());
    // The frames folder is made with the first frame: its disk is the one of the folder above it.
    std::vector<std::filesystem::path> expected;
    for (std::filesystem::path place = "/home/ana/.orvalen/frames"; place != place.parent_path();
         place = place.parent_path()) {
        expected.push_back(place);
    }
    expected.push_back("/");
    EXPECT_EQ(asked, expected);
}

}  // namespace
}  // namespace orvalen::capture
