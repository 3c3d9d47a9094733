// ProcessUsageReader.port.h: what the status figures need to know about a process from the
// operating system: its resident memory and the processor time it has used so far. Implemented
// over /proc by ProcProcessUsageReader (Platform) and by fakes in tests. Holds no state, so the
// samplers of several owners may share one. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvalen::status {

struct ProcessUsage {
    std::uint64_t residentBytes = 0;
    std::chrono::nanoseconds cpuTime{0};  // user plus system time since the process started

    friend bool operator==(const ProcessUsage&, const ProcessUsage&) = default;
};

class ProcessUsageReader {
public:
    virtual ~ProcessUsageReader() = default;
    // The recorder's own resident memory in bytes; nullopt when the system does not say.
    virtual std::optional<std::uint64_t> selfResidentBytes() = 0;
    // nullopt when the process does not exist (any more), has exited and awaits reaping, or cannot
    // be read.
    virtual std::optional<ProcessUsage> usage(std::int32_t processId) = 0;
};

}  // namespace orvalen::status
