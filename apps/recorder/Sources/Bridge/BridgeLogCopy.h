// BridgeLogCopy.h: the file copy of one of the model bridge's output streams
// (~/.orvalen/logs/mlx-bridge-recorder-vlm*.log), written by the stream's reader thread and closed
// when the last reader lets go of it. A write that fails is dropped: the log is a copy, the bridge
// goes on. Not synchronised: each copy has one writer.
#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace orvalen::bridge {

// A log copy of one of the child's streams; closed when the last reader lets go of it.
class BridgeLogCopy {
public:
    explicit BridgeLogCopy(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
    ~BridgeLogCopy() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    BridgeLogCopy(const BridgeLogCopy&) = delete;
    BridgeLogCopy& operator=(const BridgeLogCopy&) = delete;
    void write(std::string_view bytes) const {
        while (fd_ >= 0 && !bytes.empty()) {
            const auto n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

private:
    int fd_;
};

}  // namespace orvalen::bridge
