// DataFolderDiskRoom.h: whether the disk of the data folder has no room for the recorder, as a
// reader outside it judges where the recorder cannot say. A recorder on a disk at 0 bytes cannot
// rewrite pipeline-status.json, so the last state the file holds (capture "running", say) is no
// current one: the query tool's `status` and `top` then look at the disk themselves, by the marks of
// the recorder's disk-room gate (DiskRoomMarks.h), and say "disk full" in the words the recorder
// would have written. Any thread; a statvfs call.
#pragma once

#include <OrvalenFoundation/FreeDiskSpace.h>
#include <OrvalenStatusFiles/PipelineSnapshot.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvalen::statusfiles {

struct DiskWithoutRoom {
    std::int64_t freeBytes = 0;
    std::int64_t neededBytes = 0;  // what capture needs free to record again
    friend bool operator==(const DiskWithoutRoom&, const DiskWithoutRoom&) = default;
};

// The figures of `dataFolder`'s disk while it has less free than the gate's pause mark, when no
// frame is written there; none while it has more, or when its room cannot be read.
std::optional<DiskWithoutRoom> diskWithoutRoom(const std::filesystem::path& dataFolder,
                                               const DiskRoomReader& readRoom = diskRoomOf);

// The capture section the recorder writes while a full disk alone holds capture: "paused" for
// "diskFull", with the figures.
PipelineSnapshot::CaptureSnapshot diskFullCaptureSection(const DiskWithoutRoom& disk);

}  // namespace orvalen::statusfiles
