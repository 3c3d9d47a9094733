// FreeDiskSpace.cpp: statvfs.
#include "FreeDiskSpace.h"

#include <sys/statvfs.h>

namespace orvalen {

std::optional<std::int64_t> freeBytesOnDisk(const std::filesystem::path& folder) {
    const std::optional<DiskRoom> room = diskRoomOf(folder);
    return room ? std::optional(room->freeBytes) : std::nullopt;
}

std::optional<DiskRoom> diskRoomOf(const std::filesystem::path& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) {
        return std::nullopt;
    }
    const auto blockBytes = static_cast<std::int64_t>(disk.f_frsize);
    // f_bavail: the blocks an unprivileged program may still use, not those kept for root (f_bfree
    // counts those too); the disk holds for us what is used plus what we may still use.
    const auto usedBlocks =
        static_cast<std::int64_t>(disk.f_blocks) - static_cast<std::int64_t>(disk.f_bfree);
    return DiskRoom{.freeBytes = static_cast<std::int64_t>(disk.f_bavail) * blockBytes,
                    .sizeBytes = (usedBlocks + static_cast<std::int64_t>(disk.f_bavail)) * blockBytes};
}

}  // namespace orvalen
