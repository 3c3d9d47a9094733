// ProcessSampler.cpp: see ProcessSampler.h.
#include "ProcessSampler.h"

#include <optional>

namespace orvalen::status {

double gigabytes(std::uint64_t bytes) {
    constexpr double kBytesPerGigabyte = 1024.0 * 1024.0 * 1024.0;
    return static_cast<double>(bytes) / kBytesPerGigabyte;
}

ProcessSampler::ProcessSampler(ProcessUsageReader& reader, const Clock& clock)
    : reader_(reader), clock_(clock) {}

std::uint64_t ProcessSampler::selfProcessRSS() {
    return reader_.selfResidentBytes().value_or(0);
}

BridgeProcessSample ProcessSampler::bridgeProcessRSS(std::int32_t processId) {
    if (processId < 1) {
        prevCPUTime_ = std::chrono::nanoseconds(0);
        prevTimestamp_ = {};
        prevBridgePID_ = 0;
        return {};
    }
    if (processId != prevBridgePID_) {
        prevBridgePID_ = processId;
        prevCPUTime_ = std::chrono::nanoseconds(0);
        prevTimestamp_ = {};
    }
    const std::optional<ProcessUsage> usage = reader_.usage(processId);
    if (!usage) {
        return {};
    }
    const Clock::TimePoint now = clock_.now();
    double cpuPct = 0;
    // A previous CPU time of 0 counts as no previous sample: a process that had used no time yet
    // gives no base to average from.
    if (prevTimestamp_ > Clock::TimePoint{} && now > prevTimestamp_ && prevCPUTime_.count() > 0 &&
        usage->cpuTime >= prevCPUTime_) {
        const double cpuNanoseconds = static_cast<double>((usage->cpuTime - prevCPUTime_).count());
        const double elapsedNanoseconds =
            std::chrono::duration<double, std::nano>(now - prevTimestamp_).count();
        cpuPct = cpuNanoseconds / elapsedNanoseconds * 100.0;
    }
    prevCPUTime_ = usage->cpuTime;
    prevTimestamp_ = now;
    return {usage->residentBytes, cpuPct};
}

}  // namespace orvalen::status
