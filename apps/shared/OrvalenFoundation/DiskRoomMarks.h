// DiskRoomMarks.h: the two marks of the recorder's disk-room gate, fitted to the disk that holds the
// data folder. No frame is written below the pause mark; capture needs the resume mark free to write
// frames, at a start as after a pause, so a start and a resume judge a disk alike, and the room
// between the two marks keeps a disk that gains or loses a little from starting and stopping capture
// every few seconds. The query tool judges a disk by the same marks when the recorder cannot say.
// Pure; any thread.
#pragma once

#include <cstdint>

namespace orvalen {

struct DiskRoomMarks {
    std::int64_t pauseBelowBytes = 0;
    std::int64_t resumeAtBytes = 0;
    friend bool operator==(const DiskRoomMarks&, const DiskRoomMarks&) = default;
};

// The marks of a disk of kDiskSizeForDefaultMarks or more. The pause mark: a few hundred frames'
// worth, and room for the database to save the analysis of what was kept. The resume mark: hours
// of frames.
inline constexpr DiskRoomMarks kDefaultDiskRoomMarks{.pauseBelowBytes = 100'000'000,
                                                     .resumeAtBytes = 250'000'000};
// A smaller disk could never free the default resume mark (a 150 MB one never has 250 MB free), so
// its marks shrink with it, in the same proportion: a tenth and a quarter of what it holds.
inline constexpr std::int64_t kDiskSizeForDefaultMarks = 1'000'000'000;

// The marks for a disk that holds `diskSizeBytes` (for us, not root's reserve); the default marks
// when the size is not known (0 or less).
DiskRoomMarks diskRoomMarksFor(std::int64_t diskSizeBytes);

}  // namespace orvalen
