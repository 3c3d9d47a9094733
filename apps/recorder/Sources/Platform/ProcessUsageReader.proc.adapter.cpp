// ProcessUsageReader.proc.adapter.cpp: one open, one read into a stack buffer and one close per
// call: the figures are read every few seconds for the recorder's whole life.
#include "ProcessUsageReader.proc.adapter.h"

#include "ProcStatLine.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace orvalen::platform {

namespace {

// A stat line is about 300 bytes; its command name is at most 64 bytes even for kernel threads, and
// the 52 fields take at most 20 digits each.
constexpr std::size_t kStatBufferBytes = 2048;
constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

std::uint64_t systemValue(int name, std::uint64_t fallback) {
    const long value = ::sysconf(name);
    return value > 0 ? static_cast<std::uint64_t>(value) : fallback;
}

// The whole first read of the file: /proc files hand over a short file in one read.
std::optional<std::string_view> readStatLine(const char* path, char (&buffer)[kStatBufferBytes]) {
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    ssize_t length = -1;
    do {
        length = ::read(descriptor, buffer, sizeof buffer);
    } while (length < 0 && errno == EINTR);
    ::close(descriptor);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof buffer) {
        return std::nullopt;  // unreadable, empty, or longer than any stat line
    }
    return std::string_view(buffer, static_cast<std::size_t>(length));
}

}  // namespace

ProcProcessUsageReader::ProcProcessUsageReader(std::filesystem::path procRoot)
    : ProcProcessUsageReader(std::move(procRoot), systemValue(_SC_PAGESIZE, 4096),
                             systemValue(_SC_CLK_TCK, 100)) {}

ProcProcessUsageReader::ProcProcessUsageReader(std::filesystem::path procRoot, std::uint64_t pageSizeBytes,
                                               std::uint64_t ticksPerSecond)
    : procRoot_(std::move(procRoot)),
      selfStat_(procRoot_ / "self" / "stat"),
      pageSizeBytes_(pageSizeBytes),
      ticksPerSecond_(std::max<std::uint64_t>(ticksPerSecond, 1)) {}

std::optional<std::uint64_t> ProcProcessUsageReader::selfResidentBytes() {
    const std::optional<status::ProcessUsage> self = read(selfStat_);
    return self ? std::optional(self->residentBytes) : std::nullopt;
}

std::optional<status::ProcessUsage> ProcProcessUsageReader::usage(std::int32_t processId) {
    if (processId < 1) {
        return std::nullopt;
    }
    return read(procRoot_ / std::to_string(processId) / "stat");
}

std::optional<status::ProcessUsage> ProcProcessUsageReader::read(
    const std::filesystem::path& statFile) const {
    char buffer[kStatBufferBytes];
    const std::optional<std::string_view> line = readStatLine(statFile.c_str(), buffer);
    const std::optional<ProcStatFields> fields = line ? parseProcStatLine(*line) : std::nullopt;
    if (!fields || fields->state == 'Z' || fields->state == 'X') {
        return std::nullopt;
    }
    // Figures beyond 64 bits (2^63 ns is 292 years of processor time) are not a real process's.
    const std::uint64_t ticks = fields->userTicks + fields->systemTicks;
    std::uint64_t residentBytes = 0;
    std::uint64_t wholeSeconds = 0;
    std::uint64_t nanoseconds = 0;
    if (ticks < fields->userTicks ||
        __builtin_mul_overflow(fields->residentPages, pageSizeBytes_, &residentBytes) ||
        __builtin_mul_overflow(ticks / ticksPerSecond_, kNanosecondsPerSecond, &wholeSeconds) ||
        __builtin_add_overflow(
            wholeSeconds, ticks % ticksPerSecond_ * kNanosecondsPerSecond / ticksPerSecond_, &nanoseconds) ||
        nanoseconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return status::ProcessUsage{residentBytes,
                                std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds))};
}

}  // namespace orvalen::platform
