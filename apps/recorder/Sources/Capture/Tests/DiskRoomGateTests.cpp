// DiskRoomGateTests.cpp: the gate over the data folder's disk: it pauses below its low mark or on a
// write that failed for lack of room, tells each new figure while paused, resumes at its high mark
// on a 5-second re-check (a hand-moved clock), and says each spell of a full disk once. Its marks fit
// the disk: a disk too small for the default ones resumes once it has the room a start needs.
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
        gate.setOnPause([this](std::int64_t free, std::int64_t needed) {
            events.push_back("pause " + std::to_string(free / kMB) +
                             (needed == 250 * kMB ? "" : " of " + std::to_string(needed / kMB)));
        });
        gate.setOnResume([this] { events.push_back("resume"); });
    }
    void elapse(Clock::Duration step) { time.elapse(step); }
    std::vector<std::string> lines() const { return logs.messagesStartingWith("[DiskRoom]"); }

    GateTimeline time;
    ScopedLogCapture logs;
    std::optional<std::int64_t> free = 5'000 * kMB;
    std::int64_t diskSize = 500'000 * kMB;
    std::vector<std::filesystem::path> asked;
    std::vector<std::string> events;
    DiskRoomGate gate{"/home/ana/.orvalen/frames",
                      [this](const std::filesystem::path& folder) -> std::optional<DiskRoom> {
                          asked.push_back(folder);
                          if (!free) {
                              return std::nullopt;
                          }
                          return DiskRoom{.freeBytes = *free, .sizeBytes = diskSize};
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

TEST_F(DiskRoomGateTest, OnADiskTooSmallForTheDefaultMarksItResumesOnceItHasTheRoomAStartNeeds) {
    // 150 MB in all: 250 MB free never comes. Empty, it has 138 MB free, and a start records.
    diskSize = 150 * kMB;
    free = 138 * kMB;
    EXPECT_TRUE(gate.hasRoomForFrame());
    free = 20 * kMB;
    EXPECT_TRUE(gate.hasRoomForFrame()) << "above a tenth of the disk: room still";
    free = 3 * kMB;
    EXPECT_FALSE(gate.hasRoomForFrame());
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "[DiskRoom] The disk of /home/ana/.orvalen is full (only 3.0 MB free): capture pauses "
                  "until 38 MB are free, and resumes by itself"}));
    EXPECT_EQ(gate.marks(), (DiskRoomMarks{15 * kMB, 37'500'000}));

    // Another program's files go: the next look resumes capture.
    free = 144 * kMB;
    elapse(DiskRoomGate::kRecheckInterval);
    EXPECT_EQ(events, (std::vector<std::string>{"pause 3 of 37", "resume"}));
    EXPECT_EQ(lines().back(), "[DiskRoom] 144 MB free on the disk of /home/ana/.orvalen: capture resumes");

    // Frames fill it again, a frame at a time: capture goes on down to the pause mark, not on and
    // off at every look.
    for (std::int64_t left = 144 * kMB; left >= 15 * kMB; left -= kMB) {
        free = left;
        EXPECT_TRUE(gate.hasRoomForFrame()) << left;
        elapse(DiskRoomGate::kRecheckInterval);
    }
    EXPECT_EQ(events.size(), 2u);
}

TEST(DiskRoomGate, AStartAndAResumeJudgeADiskAlike) {
    struct Case {
        const char* name;
        std::int64_t diskSize;
        std::int64_t free;
        bool records;
    };
    const Case cases[] = {
        {"a big disk with room", 500'000 * kMB, 300 * kMB, true},
        {"a big disk between its marks", 500'000 * kMB, 180 * kMB, false},
        {"a big disk below its pause mark", 500'000 * kMB, 50 * kMB, false},
        {"a 150 MB disk emptied", 150 * kMB, 144 * kMB, true},
        {"a 150 MB disk at its resume mark", 150 * kMB, 37'500'000, true},
        {"a 150 MB disk between its marks", 150 * kMB, 30 * kMB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GateTimeline time;
        std::int64_t free = c.free;
        const DiskRoomReader disk = [&](const std::filesystem::path&) {
            return std::optional(DiskRoom{.freeBytes = free, .sizeBytes = c.diskSize});
        };
        // A start with this much free.
        DiskRoomGate starting{"/home/ana/.orvalen/frames", disk, time.context.get_executor(), time.clock,
                              time.mainActor};
        EXPECT_EQ(starting.hasRoomForFrame(), c.records);
        // A resume with as much free, after a spell of a full disk.
        DiskRoomGate resuming{"/home/ana/.orvalen/frames", disk, time.context.get_executor(), time.clock,
                              time.mainActor};
        const std::int64_t atStart = free;
        free = 0;
        EXPECT_FALSE(resuming.hasRoomForFrame());
        free = atStart;
        time.elapse(DiskRoomGate::kRecheckInterval);
        EXPECT_EQ(!resuming.isCurrentlyPaused(), c.records);
    }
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
