// SupportContextUseCase.h: picks the observations that the support context sends: newest first,
// descriptions trimmed, empty ones skipped, a description equal to the last kept one skipped, at
// most `limit`. Only consecutive repeats go: the same text may come back after another one.
#pragma once

#include <Lib/SupportContext.h>
#include <Lib/SupportContextQuery.port.h>

#include <chrono>
#include <cstdint>

namespace orvalen::query {

class SupportContextUseCase {
public:
    // The port must outlive the use case.
    explicit SupportContextUseCase(SupportContextQueryPort& supportContextQuery);

    // Rethrows the port's error.
    SupportContextSnapshot execute(std::int64_t windowSeconds, std::size_t limit,
                                   std::chrono::system_clock::time_point now);

private:
    SupportContextQueryPort& query_;
};

}  // namespace orvalen::query
