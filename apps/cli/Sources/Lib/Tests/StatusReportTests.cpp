// StatusReportTests.cpp: the status reply's shape and the terminal report's exact bytes.
#include <Lib/StatusReport.h>

#include <gtest/gtest.h>

namespace orvalen::query {
namespace {

using nlohmann::json;

// 2026-03-01T09:30:00Z
constexpr std::int64_t kInstant = 1772357400;

StatusData baseData() {
    StatusData data;
    data.dbPath = "/home/ana/.orvalen/orvalen.db";
    data.sizeBytes = 1'234'567;
    data.recorderLikelyActive = true;
    data.lastDbModified = std::chrono::system_clock::time_point(std::chrono::seconds(kInstant + 3600));
    data.bridgeHealth = BridgeHealth{"healthy", std::nullopt, std::nullopt, std::nullopt};
    return data;
}

StatusData dataWithMetrics() {
    StatusData data = baseData();
    OperationalMetrics metrics;
    metrics.totalFrames = 200;
    metrics.totalObservations = 50;
    metrics.pendingFrames = 7;
    metrics.lastFrameTimestamp = kInstant + 125.75;
    metrics.lastObservationTimestamp = kInstant + 120.0;
    metrics.framesLast5Min = 12;
    metrics.observationsLast5Min = 4;
    metrics.firstObservationAt = kInstant - 86400;
    metrics.lastObservationAt = kInstant + 120;
    data.operationalMetrics = metrics;
    data.diagnosis = "HEALTHY";
    data.diagnosisMessage = "Capture and analysis are both running normally.";
    return data;
}

TEST(StatusReport, JsonReplyWithMetrics) {
    const json reply = makeStatusResponse(dataWithMetrics(), "Europe/Madrid");
    const json expected = json::parse(R"({
        "ok": true, "api_version": 2, "error": null, "meta": {"timezone": "Europe/Madrid"},
        "data": {
            "database": {"path": "/home/ana/.orvalen/orvalen.db", "size_bytes": 1234567, "schema_version": 24,
                         "total_observations": 50, "first_observation_at": "2026-02-28T09:30:00Z",
                         "last_observation_at": "2026-03-01T09:32:00Z"},
            "recorder_likely_active": true,
            "last_db_modified": "2026-03-01T10:30:00Z",
            "operational": {"total_frames": 200, "total_observations": 50, "pending_frames": 7,
                            "coverage_percent": 25.0, "last_frame_at": "2026-03-01T09:32:05Z",
                            "last_observation_at": "2026-03-01T09:32:00Z", "frames_last_5min": 12,
                            "observations_last_5min": 4, "diagnosis": "HEALTHY",
                            "diagnosis_message": "Capture and analysis are both running normally."}
        }})");
    EXPECT_EQ(reply, expected) << reply.dump(2);
}

TEST(StatusReport, JsonReplyWithoutMetricsOrModificationDate) {
    StatusData data = baseData();
    data.lastDbModified.reset();
    data.recorderLikelyActive = false;
    const json reply = makeStatusResponse(data, "UTC");
    const json expected = json::parse(R"({
        "ok": true, "api_version": 2, "error": null, "meta": {"timezone": "UTC"},
        "data": {
            "database": {"path": "/home/ana/.orvalen/orvalen.db", "size_bytes": 1234567, "schema_version": 24},
            "recorder_likely_active": false,
            "last_db_modified": null
        }})");
    EXPECT_EQ(reply, expected) << reply.dump(2);
}

TEST(StatusReport, EmptyTablesGiveNullDatesAndZeroCoverage) {
    StatusData data = baseData();
    data.operationalMetrics = OperationalMetrics{};
    data.diagnosis = "NO_DATA";
    data.diagnosisMessage = "m";
    const json reply = makeStatusResponse(data, "UTC");
    const json& operational = reply["data"]["operational"];
    EXPECT_EQ(operational["coverage_percent"], 0.0);
    EXPECT_TRUE(operational["last_frame_at"].is_null());
    EXPECT_TRUE(operational["last_observation_at"].is_null());
    EXPECT_TRUE(reply["data"]["database"]["first_observation_at"].is_null());
    EXPECT_TRUE(reply["data"]["database"]["last_observation_at"].is_null());

    const std::string text = formatHumanStatus(data);
    EXPECT_NE(text.find("  Coverage:          0.0%\n"), std::string::npos);
    EXPECT_EQ(text.find("observation: "), std::string::npos);
    EXPECT_EQ(text.find("Last frame:"), std::string::npos);
}

TEST(StatusReport, CoverageRoundsToTwoDecimalsInJsonAndOneInText) {
    struct Case {
        std::int32_t frames;
        std::int64_t observations;
        double json;
        const char* text;
    };
    const Case cases[] = {
        {200, 50, 25.0, "25.0%"}, {3, 1, 33.33, "33.3%"}, {3, 2, 66.67, "66.7%"},
        {8, 1, 12.5, "12.5%"},    {0, 5, 0.0, "0.0%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.observations) + "/" + std::to_string(c.frames));
        StatusData data = baseData();
        OperationalMetrics metrics;
        metrics.totalFrames = c.frames;
        metrics.totalObservations = c.observations;
        data.operationalMetrics = metrics;
        EXPECT_DOUBLE_EQ(coveragePercent(metrics), c.json);
        EXPECT_NE(formatHumanStatus(data).find(std::string("  Coverage:          ") + c.text + "\n"),
                  std::string::npos);
    }
}

TEST(StatusReport, DegradedBridgeAddsAllFourKeys) {
    StatusData data = baseData();
    data.bridgeHealth = BridgeHealth{"degraded", "Bridge process exited before ready signal",
                                     "2026-03-01T09:30:00Z", "/home/ana/.orvalen/last-bridge-error.json"};
    const json reply = makeStatusResponse(data, "UTC");
    EXPECT_EQ(reply["data"]["bridge_health"],
              json::parse(
                  R"({"status": "degraded", "last_error_reason": "Bridge process exited before ready signal",
                              "report_timestamp": "2026-03-01T09:30:00Z",
                              "report_path": "/home/ana/.orvalen/last-bridge-error.json"})"));
    EXPECT_FALSE(makeStatusResponse(baseData(), "UTC")["data"].contains("bridge_health"));
    // The terminal report does not show the bridge's health.
    EXPECT_EQ(formatHumanStatus(data), formatHumanStatus(baseData()));
}

TEST(StatusReport, TerminalReportLayout) {
    StatusData data = dataWithMetrics();
    data.tailLogRecorder = "[2026-03-01T09:30:00Z] one\n[2026-03-01T09:30:01Z] two\n";
    data.tailLogBridge = "";
    data.tailLogBridgeErrors = "no newline";
    const std::string expected =
        "=== Orvalen Status ===\n"
        "\n"
        "  Database: /home/ana/.orvalen/orvalen.db\n"
        "  Size: 1.2 MB\n"
        "  Schema: v24\n"
        "  Total observations: 50\n"
        "  First observation: 2026-02-28T09:30:00Z\n"
        "  Last observation: 2026-03-01T09:32:00Z\n"
        "  Recorder active: likely yes\n"
        "  Last modified: 2026-03-01T10:30:00Z\n"
        "\n"
        "=== Operational Metrics ===\n"
        "\n"
        "  Total frames:      200\n"
        "  Total observations: 50\n"
        "  Pending analysis:  7\n"
        "  Coverage:          25.0%\n"
        "  Last frame:        2026-03-01T09:32:05Z\n"
        "  Last observation:  2026-03-01T09:32:00Z\n"
        "  Frames (5min):     12\n"
        "  Observations (5min): 4\n"
        "\n"
        "=== Diagnosis ===\n"
        "\n"
        "  HEALTHY\n"
        "  Capture and analysis are both running normally.\n"
        "\n"
        "=== Tail of recorder.log ===\n"
        "\n"
        "[2026-03-01T09:30:00Z] one\n"
        "[2026-03-01T09:30:01Z] two\n"
        "\n"
        "\n"
        "=== Tail of mlx-bridge-recorder-vlm.log ===\n"
        "\n"
        "\n"
        "\n"
        "=== Tail of mlx-bridge-recorder-vlm-stdout.log ===\n"
        "\n"
        "no newline\n";
    EXPECT_EQ(formatHumanStatus(data), expected);
}

TEST(StatusReport, TerminalReportWithoutMetrics) {
    StatusData data = baseData();
    data.recorderLikelyActive = false;
    data.lastDbModified.reset();
    data.sizeBytes = 0;
    EXPECT_EQ(formatHumanStatus(data),
              "=== Orvalen Status ===\n"
              "\n"
              "  Database: /home/ana/.orvalen/orvalen.db\n"
              "  Size: Zero KB\n"
              "  Schema: v24\n"
              "  Recorder active: no recent activity\n");
}

// The running recorder leaves a monitor out: both faces name it, and only then carry the key or line.
TEST(StatusReport, AMonitorNotRecordedIsNamedInBothFaces) {
    StatusData data = baseData();
    EXPECT_FALSE(makeStatusResponse(data, "UTC")["data"].contains("monitors_not_recorded"));
    data.monitorsNotRecorded = {"HDMI-A-1"};
    EXPECT_EQ(makeStatusResponse(data, "UTC")["data"]["monitors_not_recorded"], json::array({"HDMI-A-1"}));
    EXPECT_EQ(
        formatHumanStatus(data),
        "=== Orvalen Status ===\n"
        "\n"
        "  Database: /home/ana/.orvalen/orvalen.db\n"
        "  Size: 1.2 MB\n"
        "  Schema: v24\n"
        "  Recorder active: likely yes\n"
        "  Last modified: 2026-03-01T10:30:00Z\n"
        "  Monitors: HDMI-A-1 is not recorded: choose the monitors again in Orvalen (tray or Health)\n");
    data.monitorsNotRecorded = {"DP-2", ""};
    EXPECT_EQ(monitorsNotRecordedLine(data),
              "Monitors: 2 monitors are not recorded: choose the monitors again in Orvalen (tray or Health)");
}

TEST(StatusReport, ADataFolderThatCannotBeWrittenHasALineOfItsOwn) {
    StatusData data = baseData();
    data.recorderLikelyActive = false;
    data.dataFolderProblem = "Read-only file system";
    EXPECT_NE(formatHumanStatus(data).find("  Recorder active: no recent activity\n"
                                           "  Last modified: 2026-03-01T10:30:00Z\n"
                                           "  Data folder: cannot be written (Read-only file system)\n"),
              std::string::npos)
        << formatHumanStatus(data);
}

TEST(StatusReport, FileSizesInDecimalUnits) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"},      {1, "1 byte"},         {999, "999 bytes"},         {1000, "1 KB"},
        {1499, "1 KB"},      {12'345, "12 KB"},     {999'499, "999 KB"},        {999'500, "1 MB"},
        {1'000'000, "1 MB"}, {1'234'567, "1.2 MB"}, {3'450'000'000, "3.45 GB"}, {2'000'000'000'000, "2 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(formatFileSize(bytes), text) << bytes;
    }
}

}  // namespace
}  // namespace orvalen::query
