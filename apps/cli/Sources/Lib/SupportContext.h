// SupportContext.h: the recent work that the support-context command sends along with a support
// message: at most a few observations of the last two hours, newest first, without consecutive
// repeats. Built by SupportContextUseCase, written by makeSupportContextResponse.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvalen::query {

struct SupportContextObservation {
    double timestamp = 0;  // seconds since 1970: the frame's capture time, else the observation's own
    std::string vlmDescription;
    std::vector<std::string> applications;

    bool operator==(const SupportContextObservation&) const = default;
};

struct SupportContextSnapshot {
    std::chrono::system_clock::time_point generatedAt;
    std::int64_t windowSeconds = 0;
    std::vector<SupportContextObservation> observations;  // newest first

    bool operator==(const SupportContextSnapshot&) const = default;
};

}  // namespace orvalen::query
