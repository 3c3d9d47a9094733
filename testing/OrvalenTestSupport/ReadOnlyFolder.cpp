// ReadOnlyFolder.cpp: a bind mount remounted read-only, or chmod.
#include "ReadOnlyFolder.h"

#include "PrivateMountNamespace.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/mount.h>
#include <sys/stat.h>

namespace orvalen::testing {

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (!enterPrivateMountNamespace()) {
        if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            throw std::runtime_error("cannot mount " + folder_.string() +
                                     " read-only: " + std::strerror(errno));
        }
        mounted_ = true;
        return;
    }
    struct stat status {};
    if (::stat(folder_.c_str(), &status) != 0 || ::chmod(folder_.c_str(), status.st_mode & 0555) != 0) {
        throw std::runtime_error("cannot make " + folder_.string() + " read-only: " + std::strerror(errno));
    }
    previousMode_ = status.st_mode & 07777;
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (mounted_) {
        ::umount2(folder_.c_str(), MNT_DETACH);
    } else {
        ::chmod(folder_.c_str(), previousMode_);
    }
}

}  // namespace orvalen::testing
