// FileContents.cpp: see FileContents.h. POSIX calls rather than a stream: a stream opens a folder
// and reports a failed read as an empty file.
#include "FileContents.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen {

std::optional<std::string> readFileContents(const std::filesystem::path& path, std::size_t maxBytes) {
    // Only a regular file is opened: opening a device may do anything. O_NONBLOCK keeps a FIFO put in
    // place of the file after that look from blocking the open; the opened file is checked again.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> contents;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        std::string bytes;
        char buffer[16384];
        for (;;) {
            if (bytes.size() >= maxBytes) {
                contents = std::move(bytes);
                break;
            }
            const std::size_t wanted = std::min(sizeof buffer, maxBytes - bytes.size());
            const ssize_t count = ::read(fd, buffer, wanted);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                break;
            }
            if (count == 0) {
                contents = std::move(bytes);
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(fd);
    return contents;
}

}  // namespace orvalen
