// StatusReport.h: the two faces of StatusData. The JSON reply (for agents and scripts) and the text
// report (for a person at a terminal) of the status command, plus the operational and bridge-health
// objects that the support-context reply carries in the same form. Pure functions: the command
// writes what they return.
#pragma once

#include <Lib/StatusData.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace orvalen::query {

// The status reply: ok, api_version 2, data, error null, meta with the one key timezone.
nlohmann::json makeStatusResponse(const StatusData& statusData, const std::string& timeZoneIdentifier);

// The ten-key operational object; needs the metrics and the diagnosis of statusData.
nlohmann::json makeOperationalObject(const OperationalMetrics& metrics, const StatusData& statusData);

// The bridge_health object, or nullopt when the bridge is not "degraded" (the key is then left out).
std::optional<nlohmann::json> makeBridgeHealthObject(const StatusData& statusData);

// Observations per frame in percent, rounded to two decimals half away from zero; 0 without frames.
double coveragePercent(const OperationalMetrics& metrics);

// The whole terminal report, one newline after each line.
std::string formatHumanStatus(const StatusData& statusData);

// The report's line for the monitors the running recorder leaves out: "Monitors: HDMI-A-1 is not
// recorded: choose the monitors again in Orvalen (tray or Health)"; none while it records every one.
std::optional<std::string> monitorsNotRecordedLine(const StatusData& statusData);

// A file size in decimal units as a file manager shows it: "Zero KB", "512 bytes", "12 KB",
// "1.2 MB", "3.45 GB".
std::string formatFileSize(std::int64_t bytes);

}  // namespace orvalen::query
