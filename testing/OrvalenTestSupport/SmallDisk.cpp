// SmallDisk.cpp: mount(2) of a tmpfs, and fallocate for the filling.
#include "SmallDisk.h"

#include "PrivateMountNamespace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orvalen::testing {

std::optional<std::string> SmallDisk::unavailableReason() {
    return enterPrivateMountNamespace();
}

SmallDisk::SmallDisk(const std::filesystem::path& folder, std::int64_t sizeBytes)
    : folder_(folder), filling_(folder / ".small-disk-filling") {
    if (const std::optional<std::string> reason = enterPrivateMountNamespace()) {
        throw std::runtime_error("no small disk: " + *reason);
    }
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0700";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        throw std::runtime_error("cannot mount a tmpfs on " + folder_.string() + ": " + std::strerror(errno));
    }
}

SmallDisk::~SmallDisk() {
    ::umount2(folder_.c_str(), MNT_DETACH);
}

std::int64_t SmallDisk::freeBytes() const {
    struct statvfs disk {};
    if (::statvfs(folder_.c_str(), &disk) != 0) {
        throw std::runtime_error("cannot read the room of " + folder_.string() + ": " + std::strerror(errno));
    }
    return static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
}

void SmallDisk::leaveFree(std::int64_t freeBytes) {
    const int descriptor = ::open(filling_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        throw std::runtime_error("cannot fill " + folder_.string() + ": " + std::strerror(errno));
    }
    struct stat filled {};
    ::fstat(descriptor, &filled);
    const std::int64_t size = std::max<std::int64_t>(0, filled.st_size + this->freeBytes() - freeBytes);
    int result = 0;
    if (size < filled.st_size) {
        result = ::ftruncate(descriptor, size) == 0 ? 0 : errno;
    } else if (size > filled.st_size) {
        // Allocated, not sparse: the room is taken now. An allocation the disk cannot take whole is
        // undone whole, so a disk asked to keep nothing is filled a page less at a time until the
        // allocation fits: what is left is less than a page or two.
        constexpr std::int64_t kPage = 4096;
        for (std::int64_t wanted = size; wanted > filled.st_size; wanted -= kPage) {
            result = ::posix_fallocate(descriptor, 0, wanted);
            if (result != ENOSPC) {
                break;
            }
        }
        if (result == ENOSPC) {
            result = 0;  // not even a page more fits: it is full
        }
    }
    ::close(descriptor);
    if (result != 0) {
        throw std::runtime_error("cannot fill " + folder_.string() + ": " + std::strerror(result));
    }
}

void SmallDisk::removeFilling() {
    std::filesystem::remove(filling_);
}

}  // namespace orvalen::testing
