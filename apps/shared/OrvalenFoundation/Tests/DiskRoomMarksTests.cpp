// DiskRoomMarksTests.cpp: the disk-room gate's marks by the size of the disk: the defaults on a disk
// of a gigabyte or more, and on a smaller one marks it can reach, below the room it has when empty.
#include <OrvalenFoundation/DiskRoomMarks.h>

#include <gtest/gtest.h>

namespace orvalen {
namespace {

constexpr std::int64_t kMB = 1'000'000;

TEST(DiskRoomMarks, ADiskTooSmallForTheDefaultMarksGetsMarksItCanReach) {
    struct Case {
        const char* name;
        std::int64_t diskSize;
        DiskRoomMarks marks;
    };
    const Case cases[] = {
        {"a laptop's disk", 500'000 * kMB, {100 * kMB, 250 * kMB}},
        {"exactly a gigabyte", 1'000 * kMB, {100 * kMB, 250 * kMB}},
        {"size unknown", 0, {100 * kMB, 250 * kMB}},
        {"a 300 MB disk", 300 * kMB, {30 * kMB, 75 * kMB}},
        {"a 150 MB disk: resumes at 37.5 MB, where 250 MB never comes", 150 * kMB, {15 * kMB, 37'500'000}},
        {"a tiny one", 1 * kMB, {100'000, 250'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diskRoomMarksFor(c.diskSize), c.marks);
        // A start or a resume needs more than twice what a pause leaves: a disk that gains or loses a
        // little does not start and stop capture.
        EXPECT_GT(diskRoomMarksFor(c.diskSize).resumeAtBytes,
                  diskRoomMarksFor(c.diskSize).pauseBelowBytes * 2);
    }
}

}  // namespace
}  // namespace orvalen
