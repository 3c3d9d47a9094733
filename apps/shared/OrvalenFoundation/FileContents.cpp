// FileContents.cpp: see FileContents.h. POSIX calls rather than a stream: a stream opens a folder
// and reports a failed read as an empty file.
#include "FileContents.h"

#include <OrvalenFoundation/ByteSizeText.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen {

namespace {

std::string fileKindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a file";
}

// The file at `path`, opened for reading once it is known to be a regular file, or why not. Only a
// regular file is opened: opening a device may do anything. O_NONBLOCK keeps a FIFO put in place of
// the file after that look from blocking the open; the opened file is checked again.
int openRegularFile(const std::filesystem::path& path, WholeFile& result) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const int error = errno;
        result.outcome = error == ENOENT || error == ENOTDIR ? WholeFile::Outcome::missing
                                                             : WholeFile::Outcome::unreadable;
        result.reason = std::strerror(error);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        result.outcome = WholeFile::Outcome::notRegular;
        result.kind = fileKindOf(status.st_mode);
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        result.outcome = WholeFile::Outcome::unreadable;
        result.reason = std::strerror(errno);
        return -1;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        result.outcome = WholeFile::Outcome::notRegular;
        result.kind = fileKindOf(status.st_mode);
        ::close(fd);
        return -1;
    }
    result.sizeBytes = static_cast<std::uintmax_t>(status.st_size);
    return fd;
}

// Appends up to `limit` bytes of `fd` to `bytes`; false on a read error (errno says which).
bool readUpTo(int fd, std::size_t limit, std::string& bytes) {
    char buffer[16384];
    while (bytes.size() < limit) {
        const std::size_t wanted = std::min(sizeof buffer, limit - bytes.size());
        const ssize_t count = ::read(fd, buffer, wanted);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

}  // namespace

std::optional<std::string> readFileContents(const std::filesystem::path& path, std::size_t maxBytes) {
    WholeFile look;
    const int fd = openRegularFile(path, look);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    const bool read = readUpTo(fd, maxBytes, bytes);
    ::close(fd);
    return read ? std::optional(std::move(bytes)) : std::nullopt;
}

WholeFile readWholeFile(const std::filesystem::path& path, std::size_t maxBytes) {
    WholeFile result;
    const int fd = openRegularFile(path, result);
    if (fd < 0) {
        return result;
    }
    if (result.sizeBytes > maxBytes) {
        ::close(fd);
        result.outcome = WholeFile::Outcome::tooLarge;
        return result;
    }
    // One byte past the bound tells a file that grew since it was looked at.
    const std::size_t limit = maxBytes == std::numeric_limits<std::size_t>::max() ? maxBytes : maxBytes + 1;
    const bool read = readUpTo(fd, limit, result.bytes);
    const int readError = errno;
    ::close(fd);
    if (!read) {
        result.outcome = WholeFile::Outcome::unreadable;
        result.reason = std::strerror(readError);
        result.bytes.clear();
    } else if (result.bytes.size() > maxBytes) {
        result.outcome = WholeFile::Outcome::tooLarge;
        result.sizeBytes = std::max<std::uintmax_t>(result.sizeBytes, result.bytes.size());
        result.bytes.clear();
        result.bytes.shrink_to_fit();
    } else {
        result.outcome = WholeFile::Outcome::read;
    }
    return result;
}

std::string wholeFileProblem(const WholeFile& file, std::size_t maxBytes) {
    switch (file.outcome) {
        case WholeFile::Outcome::read:
            return "";
        case WholeFile::Outcome::missing:
            return "does not exist";
        case WholeFile::Outcome::notRegular:
            return "is " + file.kind + ", not a regular file";
        case WholeFile::Outcome::tooLarge:
            return "is larger than " + byteSizeText(static_cast<std::uintmax_t>(maxBytes)) + " (" +
                   byteSizeText(file.sizeBytes) + ")";
        case WholeFile::Outcome::unreadable:
            return "cannot be read (" + file.reason + ")";
    }
    return "";
}

}  // namespace orvalen
