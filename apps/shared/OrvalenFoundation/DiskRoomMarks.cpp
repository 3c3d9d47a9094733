// DiskRoomMarks.cpp: the default marks, scaled down with a small disk.
#include "DiskRoomMarks.h"

namespace orvalen {

DiskRoomMarks diskRoomMarksFor(std::int64_t diskSizeBytes) {
    if (diskSizeBytes <= 0 || diskSizeBytes >= kDiskSizeForDefaultMarks) {
        return kDefaultDiskRoomMarks;
    }
    // Multiplied before divided: exact to the byte for every size below a gigabyte.
    return DiskRoomMarks{
        .pauseBelowBytes = kDefaultDiskRoomMarks.pauseBelowBytes * diskSizeBytes / kDiskSizeForDefaultMarks,
        .resumeAtBytes = kDefaultDiskRoomMarks.resumeAtBytes * diskSizeBytes / kDiskSizeForDefaultMarks,
    };
}

}  // namespace orvalen
