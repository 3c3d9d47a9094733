// SupportContextSnapshot.h: the recorder's recent work and health as the query tool's
// support-context reply gives them, for the block of recent context the user may add to a bug
// report. Plain values; every text is exactly as the tool sent it (timestamps included, never
// parsed), so what the user sees is what the tool said.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::support {

struct SupportContextObservation {
    std::string timestamp;
    std::string vlmDescription;
    std::vector<std::string> applications;

    friend bool operator==(const SupportContextObservation&, const SupportContextObservation&) = default;
};

struct SupportContextOperational {
    std::int64_t totalFrames = 0;
    std::int64_t totalObservations = 0;
    std::int64_t pendingFrames = 0;
    double coveragePercent = 0;  // as a percentage, as the tool sends it
    std::optional<std::string> lastFrameAt;
    std::optional<std::string> lastObservationAt;
    std::int64_t framesLast5Min = 0;
    std::int64_t observationsLast5Min = 0;
    std::optional<std::string> diagnosis;
    std::optional<std::string> diagnosisMessage;

    friend bool operator==(const SupportContextOperational&, const SupportContextOperational&) = default;
};

struct SupportContextBridgeHealth {
    std::string status;
    std::optional<std::string> lastErrorReason;
    std::optional<std::string> reportTimestamp;
    std::optional<std::string> reportPath;

    friend bool operator==(const SupportContextBridgeHealth&, const SupportContextBridgeHealth&) = default;
};

struct SupportContextStatus {
    bool recorderLikelyActive = false;
    std::optional<SupportContextOperational> operational;    // absent when the tool could not read it
    std::optional<SupportContextBridgeHealth> bridgeHealth;  // present only while the bridge is degraded

    friend bool operator==(const SupportContextStatus&, const SupportContextStatus&) = default;
};

struct SupportContextSnapshot {
    std::string generatedAt;                              // the tool's current date and time
    std::int64_t windowSeconds = 0;                       // how far back the tool looked
    std::vector<SupportContextObservation> observations;  // in the tool's order, newest first
    SupportContextStatus status;

    friend bool operator==(const SupportContextSnapshot&, const SupportContextSnapshot&) = default;
};

}  // namespace orvalen::support
