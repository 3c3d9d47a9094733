// ProcessSampler.h: the memory and processor figures the status reports show of the recorder and
// of its model bridge: the recorder's resident memory, the bridge's resident memory, and the
// bridge's processor use as a percentage of one core, averaged since the previous successful
// sample of the same process.
//
// Each owner (the pipeline monitor every 2 s, the tray's statistics every 5 s) holds its own
// sampler, so each percentage is taken over its owner's interval and neither disturbs the other.
// The first successful sample of a process only primes the sampler and reports 0 %. Called on its
// owner's thread only; the state is the owner's, so nothing is locked.
#pragma once

#include <Status/ProcessUsageReader.port.h>

#include <OrvalenFoundation/Clock.h>

#include <chrono>
#include <cstdint>

namespace orvalen::status {

// Bytes as the status figures show them: gigabytes of 2^30 bytes, not rounded.
double gigabytes(std::uint64_t bytes);

struct BridgeProcessSample {
    std::uint64_t rssBytes = 0;
    double cpuPct = 0;  // of one core; above 100 when the bridge keeps several cores busy

    friend bool operator==(const BridgeProcessSample&, const BridgeProcessSample&) = default;
};

class ProcessSampler {
public:
    // Both outlive the sampler. The clock is the wall clock the percentages are averaged over.
    ProcessSampler(ProcessUsageReader& reader, const Clock& clock);

    // 0 when the system does not say.
    std::uint64_t selfProcessRSS();

    // The bridge's figures; (0, 0) for a process id below 1, which also forgets the primed sample,
    // and for a process that cannot be read, which keeps it (the next successful sample of the
    // same process then averages over the whole time since the last one). A new process id
    // primes afresh. When the processor time or the clock went backwards the percentage is 0 and
    // the new readings become the reference.
    BridgeProcessSample bridgeProcessRSS(std::int32_t processId);

private:
    ProcessUsageReader& reader_;
    const Clock& clock_;
    std::chrono::nanoseconds prevCPUTime_{0};  // 0: no previous sample
    Clock::TimePoint prevTimestamp_{};         // the epoch: no previous sample
    std::int32_t prevBridgePID_ = 0;           // 0: none
};

}  // namespace orvalen::status
