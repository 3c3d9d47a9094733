// StatusFakes.h: the port the process sampler consumes, as the tests of this folder drive it: a
// process table the test edits.
#pragma once

#include <Status/ProcessUsageReader.port.h>

#include <asio.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::status::testing {

class FakeProcessTable final : public ProcessUsageReader {
public:
    std::optional<std::uint64_t> selfBytes;
    std::map<std::int32_t, ProcessUsage> processes;  // a missing id reads as gone
    std::vector<std::int32_t> reads;

    std::optional<std::uint64_t> selfResidentBytes() override { return selfBytes; }
    std::optional<ProcessUsage> usage(std::int32_t processId) override {
        reads.push_back(processId);
        const auto found = processes.find(processId);
        return found == processes.end() ? std::nullopt : std::optional(found->second);
    }
};

}  // namespace orvalen::status::testing
