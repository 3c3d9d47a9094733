// TailLog.file.adapter.cpp: see TailLog.file.adapter.h. One pread of the log's last bytes (the size
// taken from fstat on the open descriptor), then the lines are counted back from the end.
#include "TailLog.file.adapter.h"

#include <OrvalenFoundation/Utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen::query {

namespace {

std::string unreadableLog(const std::string& reason) {
    return "Error: Unable to read log file - " + reason;
}

// Closes the log on every way out.
class OpenLog {
public:
    explicit OpenLog(const std::string& path)
        // O_NONBLOCK: opening a FIFO for reading waits for a writer otherwise. O_NOCTTY: a terminal in
        // the log's place must not become ours.
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}
    ~OpenLog() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OpenLog(const OpenLog&) = delete;
    OpenLog& operator=(const OpenLog&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The last `lineCount` lines of `text`: a final newline ends the last line rather than starting an
// empty one, as tail counts.
std::string lastLines(const std::string& text, int lineCount) {
    if (lineCount <= 0 || text.empty()) {
        return {};
    }
    std::size_t end = text.size();
    if (text.back() == '\n') {
        --end;
    }
    std::size_t start = end;
    for (int seen = 0; start > 0;) {
        if (text[start - 1] == '\n' && ++seen == lineCount) {
            break;
        }
        --start;
    }
    return text.substr(start);
}

}  // namespace

std::string FileTailLogPort::tailLog(const std::string& filePath, int lineCount) {
    const OpenLog log(filePath);
    if (log.fd() < 0) {
        return errno == ENOENT ? std::string() : unreadableLog(std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(log.fd(), &status) != 0) {
        return unreadableLog(std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return unreadableLog("not a regular file");
    }
    const auto size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    const std::size_t wanted = std::min(size, kMaxTailBytes);
    std::string bytes(wanted, '\0');
    std::size_t got = 0;
    // A log written meanwhile may have grown (the bytes read are still the ones before the size
    // taken) or been cut short (fewer bytes come back).
    while (got < wanted) {
        const ssize_t count =
            ::pread(log.fd(), bytes.data() + got, wanted - got, static_cast<off_t>(size - wanted + got));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return unreadableLog(std::strerror(errno));
        }
        if (count == 0) {
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    bytes.resize(got);
    if (wanted < size) {
        // Cut inside a line: start at the first whole one.
        const auto newline = bytes.find('\n');
        bytes.erase(0, newline == std::string::npos ? bytes.size() : newline + 1);
    }
    std::string tail = lastLines(bytes, lineCount);
    if (!isValidUtf8(tail)) {
        return "Error: Unable to decode log output.";
    }
    return tail;
}

}  // namespace orvalen::query
