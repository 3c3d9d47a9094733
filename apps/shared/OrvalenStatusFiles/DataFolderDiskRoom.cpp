// DataFolderDiskRoom.cpp: the disk's room against the gate's marks.
#include "DataFolderDiskRoom.h"

#include <OrvalenFoundation/DiskRoomMarks.h>

namespace orvalen::statusfiles {

std::optional<DiskWithoutRoom> diskWithoutRoom(const std::filesystem::path& dataFolder,
                                               const DiskRoomReader& readRoom) {
    const std::optional<DiskRoom> room = readRoom ? readRoom(dataFolder) : std::nullopt;
    if (!room) {
        return std::nullopt;
    }
    const DiskRoomMarks marks = diskRoomMarksFor(room->sizeBytes);
    if (room->freeBytes >= marks.pauseBelowBytes) {
        return std::nullopt;
    }
    return DiskWithoutRoom{.freeBytes = room->freeBytes, .neededBytes = marks.resumeAtBytes};
}

PipelineSnapshot::CaptureSnapshot diskFullCaptureSection(const DiskWithoutRoom& disk) {
    PipelineSnapshot::CaptureSnapshot section{"paused", "diskFull", {"diskFull"}};
    section.diskFreeBytes = disk.freeBytes;
    section.diskNeededBytes = disk.neededBytes;
    return section;
}

}  // namespace orvalen::statusfiles
