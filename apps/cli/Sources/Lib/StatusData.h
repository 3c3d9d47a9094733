// StatusData.h: everything the status command learns about the recorder from outside, gathered by
// StatusUseCase and turned into the JSON reply or the terminal report by StatusReport. The
// support-context reply carries part of it.
#pragma once

#include <Lib/OperationalStatusQuery.port.h>
#include <OrvalenSchema/SchemaVersion.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::query {

// The model bridge's health as the last bridge failure report tells it. "healthy" carries nothing
// else; "degraded" carries all three optional fields.
struct BridgeHealth {
    std::string status;
    std::optional<std::string> lastErrorReason;
    std::optional<std::string> reportTimestamp;
    std::optional<std::string> reportPath;

    bool operator==(const BridgeHealth&) const = default;
};

struct StatusData {
    std::string dbPath;
    std::int64_t sizeBytes = 0;                           // 0 when unknown
    std::int32_t schemaVersion = SchemaVersion::current;  // the version the tool requires
    bool recorderLikelyActive = false;                    // database file modified less than 60 s ago
    std::optional<std::chrono::system_clock::time_point> lastDbModified;
    std::optional<OperationalMetrics> operationalMetrics;
    std::optional<std::string> diagnosis;  // absent exactly when operationalMetrics is absent
    std::optional<std::string> diagnosisMessage;
    std::optional<std::string> tailLogRecorder;
    std::optional<std::string> tailLogBridge;
    std::optional<std::string> tailLogBridgeErrors;
    std::optional<BridgeHealth> bridgeHealth;  // always present after StatusUseCase::execute()
    // The running recorder's monitors that no capture records, as its status file names them (a
    // connector each, "" where it cannot tell); empty while it records every one, or is not running.
    std::vector<std::string> monitorsNotRecorded;
    // Why the data folder cannot be written (a read-only disk), when it cannot; the diagnosis then
    // says that first.
    std::optional<std::string> dataFolderProblem;
};

}  // namespace orvalen::query
