// ProcessOutput.h: what one run of a command produced, as the process runners return it.
#pragma once

#include <cstdint>
#include <string>

namespace orvalen {

struct ProcessOutput {
    // The exit status, or the number of the signal that ended the process.
    std::int32_t exitCode = 0;
    // The streams as UTF-8 text: their last 8 MiB each, invalid bytes replaced with U+FFFD.
    std::string standardOutput;
    std::string standardError;

    friend bool operator==(const ProcessOutput&, const ProcessOutput&) = default;
};

}  // namespace orvalen
