#include "StatusReport.h"

#include <Lib/Output.h>
#include <Lib/TopScreen.h>

#include <OrvalenStatusFiles/MonitorsNotRecorded.h>

#include <OrvalenFoundation/IsoTime.h>

#include <cmath>
#include <cstdio>

namespace orvalen::query {

namespace {

nlohmann::json dateOrNull(const std::optional<double>& seconds) {
    return seconds ? nlohmann::json(formatIsoUtc(*seconds)) : nlohmann::json(nullptr);
}

nlohmann::json dateOrNull(const std::optional<std::int64_t>& seconds) {
    return seconds ? nlohmann::json(formatIsoUtc(static_cast<double>(*seconds))) : nlohmann::json(nullptr);
}

nlohmann::json dateOrNull(const std::optional<std::chrono::system_clock::time_point>& instant) {
    return instant ? nlohmann::json(formatIsoUtc(*instant)) : nlohmann::json(nullptr);
}

nlohmann::json textOrNull(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::string fixedOneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string textCoverage(const OperationalMetrics& metrics) {
    if (metrics.totalFrames < 1) {
        return "0.0%";
    }
    return fixedOneDecimal(static_cast<double>(metrics.totalObservations) / metrics.totalFrames * 100.0) +
           "%";
}

// Removes the zeros after the dot, and the dot with them ("1.20" -> "1.2", "1.00" -> "1").
std::string withoutTrailingZeros(std::string text) {
    if (text.find('.') == std::string::npos) {
        return text;
    }
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

}  // namespace

double coveragePercent(const OperationalMetrics& metrics) {
    if (metrics.totalFrames < 1) {
        return 0.0;
    }
    const double percent = static_cast<double>(metrics.totalObservations) / metrics.totalFrames * 100.0;
    return std::round(percent * 100.0) / 100.0;  // std::round rounds half away from zero
}

nlohmann::json makeOperationalObject(const OperationalMetrics& metrics, const StatusData& statusData) {
    return nlohmann::json{
        {"total_frames", metrics.totalFrames},
        {"total_observations", metrics.totalObservations},
        {"pending_frames", metrics.pendingFrames},
        {"coverage_percent", coveragePercent(metrics)},
        {"last_frame_at", dateOrNull(metrics.lastFrameTimestamp)},
        {"last_observation_at", dateOrNull(metrics.lastObservationTimestamp)},
        {"frames_last_5min", metrics.framesLast5Min},
        {"observations_last_5min", metrics.observationsLast5Min},
        {"diagnosis", textOrNull(statusData.diagnosis)},
        {"diagnosis_message", textOrNull(statusData.diagnosisMessage)},
    };
}

std::optional<nlohmann::json> makeBridgeHealthObject(const StatusData& statusData) {
    if (!statusData.bridgeHealth || statusData.bridgeHealth->status != "degraded") {
        return std::nullopt;
    }
    const BridgeHealth& health = *statusData.bridgeHealth;
    return nlohmann::json{
        {"status", health.status},
        {"last_error_reason", textOrNull(health.lastErrorReason)},
        {"report_timestamp", textOrNull(health.reportTimestamp)},
        {"report_path", textOrNull(health.reportPath)},
    };
}

nlohmann::json makeStatusResponse(const StatusData& statusData, const std::string& timeZoneIdentifier) {
    nlohmann::json database{
        {"path", statusData.dbPath},
        {"size_bytes", statusData.sizeBytes},
        {"schema_version", statusData.schemaVersion},
    };
    if (statusData.operationalMetrics) {
        database["total_observations"] = statusData.operationalMetrics->totalObservations;
        database["first_observation_at"] = dateOrNull(statusData.operationalMetrics->firstObservationAt);
        database["last_observation_at"] = dateOrNull(statusData.operationalMetrics->lastObservationAt);
    }
    nlohmann::json data{
        {"database", std::move(database)},
        {"recorder_likely_active", statusData.recorderLikelyActive},
        {"last_db_modified", dateOrNull(statusData.lastDbModified)},
    };
    if (statusData.operationalMetrics) {
        data["operational"] = makeOperationalObject(*statusData.operationalMetrics, statusData);
    }
    if (auto bridgeHealth = makeBridgeHealthObject(statusData)) {
        data["bridge_health"] = std::move(*bridgeHealth);
    }
    if (!statusData.monitorsNotRecorded.empty()) {
        data["monitors_not_recorded"] = statusData.monitorsNotRecorded;
    }
    return successEnvelope(std::move(data), {{"timezone", timeZoneIdentifier}});
}

std::string formatHumanStatus(const StatusData& statusData) {
    std::string report;
    const auto line = [&report](const std::string& text) {
        report += text;
        report += '\n';
    };
    const auto section = [&line](const std::string& title) {
        line("");
        line(title);
        line("");
    };
    const OperationalMetrics* metrics =
        statusData.operationalMetrics ? &*statusData.operationalMetrics : nullptr;

    line("=== Orvalen Status ===");
    line("");
    line("  Database: " + statusData.dbPath);
    line("  Size: " + formatFileSize(statusData.sizeBytes));
    line("  Schema: v" + std::to_string(statusData.schemaVersion));
    if (metrics != nullptr) {
        line("  Total observations: " + std::to_string(metrics->totalObservations));
        if (metrics->firstObservationAt) {
            line("  First observation: " + formatIsoUtc(static_cast<double>(*metrics->firstObservationAt)));
        }
        if (metrics->lastObservationAt) {
            line("  Last observation: " + formatIsoUtc(static_cast<double>(*metrics->lastObservationAt)));
        }
    }
    line(std::string("  Recorder active: ") +
         (statusData.recorderLikelyActive ? "likely yes" : "no recent activity"));
    if (statusData.lastDbModified) {
        line("  Last modified: " + formatIsoUtc(*statusData.lastDbModified));
    }
    if (statusData.dataFolderProblem) {
        line("  Data folder: cannot be written (" + *statusData.dataFolderProblem + ")");
    }
    if (const std::optional<std::string> monitors = monitorsNotRecordedLine(statusData)) {
        line("  " + *monitors);
    }
    if (metrics != nullptr) {
        section("=== Operational Metrics ===");
        line("  Total frames:      " + std::to_string(metrics->totalFrames));
        line("  Total observations: " + std::to_string(metrics->totalObservations));
        line("  Pending analysis:  " + std::to_string(metrics->pendingFrames));
        line("  Coverage:          " + textCoverage(*metrics));
        if (metrics->lastFrameTimestamp) {
            line("  Last frame:        " + formatIsoUtc(*metrics->lastFrameTimestamp));
        }
        if (metrics->lastObservationTimestamp) {
            line("  Last observation:  " + formatIsoUtc(*metrics->lastObservationTimestamp));
        }
        line("  Frames (5min):     " + std::to_string(metrics->framesLast5Min));
        line("  Observations (5min): " + std::to_string(metrics->observationsLast5Min));
    }
    if (statusData.diagnosis && statusData.diagnosisMessage) {
        section("=== Diagnosis ===");
        line("  " + *statusData.diagnosis);
        line("  " + *statusData.diagnosisMessage);
    }
    // A tail keeps its own trailing newline, so a non-empty tail is followed by an empty line.
    const std::pair<const char*, const std::optional<std::string>*> tails[] = {
        {"=== Tail of recorder.log ===", &statusData.tailLogRecorder},
        {"=== Tail of mlx-bridge-recorder-vlm.log ===", &statusData.tailLogBridge},
        {"=== Tail of mlx-bridge-recorder-vlm-stdout.log ===", &statusData.tailLogBridgeErrors},
    };
    for (const auto& [title, tail] : tails) {
        if (*tail) {
            section(title);
            line(**tail);
        }
    }
    return report;
}

std::optional<std::string> monitorsNotRecordedLine(const StatusData& statusData) {
    const std::optional<std::string> monitors =
        statusfiles::monitorsNotRecordedText(statusData.monitorsNotRecorded);
    if (!monitors) {
        return std::nullopt;
    }
    return "Monitors: " + *monitors + ": " + std::string(kChooseMonitorsAgain);
}

std::string formatFileSize(std::int64_t bytes) {
    if (bytes == 0) {
        return "Zero KB";
    }
    if (bytes == 1) {
        return "1 byte";
    }
    if (bytes < 1000) {
        return std::to_string(bytes) + " bytes";
    }
    // Kilobytes whole, megabytes to one decimal, larger units to two; a value that rounds up to
    // 1000 of one unit is shown in the next.
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    for (size_t unit = 0;; ++unit) {
        const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
        const double scale = std::pow(10.0, decimals);
        const double rounded = std::round(value * scale) / scale;
        if (rounded < 1000.0 || unit + 1 == std::size(kUnits)) {
            char text[64];
            std::snprintf(text, sizeof text, "%.*f", decimals, rounded);
            return withoutTrailingZeros(text) + " " + kUnits[unit];
        }
        value /= 1000.0;
    }
}

}  // namespace orvalen::query
