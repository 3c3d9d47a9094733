#include "RecorderInstanceLock.h"

#include <App/RecorderApplication.port.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen::app {

namespace {

std::string describe(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

// The decimal process id at the start of the lock file, when it holds one.
std::optional<pid_t> readLockHolder(int fd) {
    char text[32] = {};
    const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    pid_t holder = 0;
    const auto [end, error] = std::from_chars(text, text + length, holder);
    if (error != std::errc() || holder <= 0 || (end != text + length && *end != '\n')) {
        return std::nullopt;
    }
    return holder;
}

// The program a process runs, as the kernel names it (the first 15 bytes of its file name).
std::string lockHolderProgramName(const std::string& process) {
    std::ifstream file("/proc/" + process + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

}  // namespace

RecorderInstanceLock::RecorderInstanceLock(const std::filesystem::path& dataFolder) {
    if (::mkdir(dataFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        systemError_ = errno;
        reason_ = describe("cannot create", dataFolder, systemError_);
        return;
    }
    const std::filesystem::path lockPath = dataFolder / kFileName;
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        systemError_ = errno;
        reason_ = describe("cannot open", lockPath, systemError_);
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        outcome_ = Outcome::acquired;
        ::fchmod(fd_, 0600);  // an older file may have been made with other bits; only we need it
        const std::string processId = std::to_string(::getpid()) + "\n";
        const bool written =
            ::ftruncate(fd_, 0) == 0 &&
            ::pwrite(fd_, processId.data(), processId.size(), 0) == static_cast<ssize_t>(processId.size());
        // A failed write loses only the hand-over of a second launch; the lock holds all the same.
        static_cast<void>(written);
        return;
    }
    const int error = errno;
    if (error == EWOULDBLOCK) {
        outcome_ = Outcome::heldElsewhere;
        holder_ = readLockHolder(fd_);
    } else {
        systemError_ = error;
        reason_ = describe("cannot lock", lockPath, error);
    }
    ::close(fd_);
    fd_ = -1;
}

bool RecorderInstanceLock::askHolderToReopen() const {
    if (!holder_ || *holder_ == ::getpid()) {
        return false;
    }
    if (lockHolderProgramName(std::to_string(*holder_)) != lockHolderProgramName("self")) {
        return false;
    }
    return ::kill(*holder_, kReopenSignal) == 0;
}

RecorderInstanceLock::~RecorderInstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

}  // namespace orvalen::app
