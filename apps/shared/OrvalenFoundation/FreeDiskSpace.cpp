// FreeDiskSpace.cpp: statvfs.
#include "FreeDiskSpace.h"

#include <sys/statvfs.h>

namespace orvalen {

std::optional<std::int64_t> freeBytesOnDisk(const std::filesystem::path& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) {
        return std::nullopt;
    }
    // f_bavail: the blocks an unprivileged program may still use, not those kept for root.
    return static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
}

}  // namespace orvalen
