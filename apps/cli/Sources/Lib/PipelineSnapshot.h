// PipelineSnapshot.h: the query tool's own reading of ~/.orvalen/pipeline-status.json, the snapshot
// the recorder's pipeline monitor rewrites every 2 seconds. Same fields and JSON keys as the
// recorder's record, but no shared code: the file is the contract. The decoder is strict: a
// required key missing or null, a value of the wrong kind, an integer out of range or a bad date
// rejects the whole file; nothing is ever defaulted. Keys it does not name are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalen::query {

struct PipelineSnapshot {
    using Date = std::chrono::system_clock::time_point;

    struct CaptureSnapshot {
        std::string state;
        std::optional<std::string> reason;
        bool operator==(const CaptureSnapshot&) const = default;
    };
    struct AnalysisSnapshot {
        std::string phase;
        std::optional<Date> since;
        bool operator==(const AnalysisSnapshot&) const = default;
    };
    struct QueueSnapshot {
        std::int64_t depth = 0;
        std::int64_t realtime = 0;
        std::int64_t normal = 0;
        std::int64_t critical = 0;
        std::string currentJobLabel;
        bool isProcessing = false;
        bool circuitOpen = false;
        std::string energyMode;
        bool operator==(const QueueSnapshot&) const = default;
    };
    struct BridgeSnapshot {
        std::string state;
        std::string method;
        std::int32_t pid = 0;
        std::optional<Date> since;
        bool operator==(const BridgeSnapshot&) const = default;
    };
    struct GLiNERSnapshot {
        bool active = false;
        std::optional<Date> since;
        bool operator==(const GLiNERSnapshot&) const = default;
    };
    struct BackfillSnapshot {
        bool active = false;
        std::int64_t attempted = 0;
        std::int64_t enriched = 0;
        bool operator==(const BackfillSnapshot&) const = default;
    };
    struct CPUSnapshot {
        double recorderRSS_GB = 0;  // gigabytes of 2^30 bytes
        double bridgeRSS_GB = 0;
        double bridgeCPU_pct = 0;  // percent of one core; may exceed 100
        bool operator==(const CPUSnapshot&) const = default;
    };

    Date updatedAt;
    CaptureSnapshot capture;
    AnalysisSnapshot analysis;
    QueueSnapshot queue;
    BridgeSnapshot bridge;
    GLiNERSnapshot gliner;
    BackfillSnapshot backfill;
    CPUSnapshot cpu;

    bool operator==(const PipelineSnapshot&) const = default;
};

// The snapshot in `text`, or nullopt when the text is not a decodable status file.
std::optional<PipelineSnapshot> decodePipelineSnapshot(std::string_view text);

// An ISO 8601 internet date-time: "2026-12-16T02:56:26Z" as the recorder writes it, or with a
// numeric offset ("+02:00"). No fractional seconds. nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> parseInternetDateTime(std::string_view text);

}  // namespace orvalen::query
