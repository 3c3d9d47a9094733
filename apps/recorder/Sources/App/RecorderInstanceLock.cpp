#include "RecorderInstanceLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen::app {

namespace {

std::string describe(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

RecorderInstanceLock::RecorderInstanceLock(const std::filesystem::path& dataFolder) {
    if (::mkdir(dataFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        reason_ = describe("cannot create", dataFolder, errno);
        return;
    }
    const std::filesystem::path lockPath = dataFolder / kFileName;
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        reason_ = describe("cannot open", lockPath, errno);
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        outcome_ = Outcome::acquired;
        ::fchmod(fd_, 0600);  // an older file may have been made with other bits; only we need it
        return;
    }
    const int error = errno;
    if (error == EWOULDBLOCK) {
        outcome_ = Outcome::heldElsewhere;
    } else {
        reason_ = describe("cannot lock", lockPath, error);
    }
    ::close(fd_);
    fd_ = -1;
}

RecorderInstanceLock::~RecorderInstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

}  // namespace orvalen::app
