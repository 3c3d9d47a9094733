// ProcessUsageReader.proc.adapter.h: process figures from /proc/<pid>/stat (proc(5)): the resident
// set in pages and the user and system time in clock ticks, turned into bytes and nanoseconds with
// the system's page size and tick rate. The recorder's own figures come from /proc/self/stat. A
// process that has exited reads as gone even before it is reaped (state Z or X). The proc root,
// page size and tick rate are injectable, so tests read a tree they wrote. Any thread; one small
// file read per call, into a buffer on the stack.
#pragma once

#include <Status/ProcessUsageReader.port.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvalen::platform {

class ProcProcessUsageReader final : public status::ProcessUsageReader {
public:
    // The system's page size and clock-tick rate (sysconf).
    explicit ProcProcessUsageReader(std::filesystem::path procRoot = "/proc");
    ProcProcessUsageReader(std::filesystem::path procRoot, std::uint64_t pageSizeBytes,
                           std::uint64_t ticksPerSecond);

    std::optional<std::uint64_t> selfResidentBytes() override;
    std::optional<status::ProcessUsage> usage(std::int32_t processId) override;

private:
    std::optional<status::ProcessUsage> read(const std::filesystem::path& statFile) const;

    std::filesystem::path procRoot_;
    std::filesystem::path selfStat_;
    std::uint64_t pageSizeBytes_;
    std::uint64_t ticksPerSecond_;
};

}  // namespace orvalen::platform
