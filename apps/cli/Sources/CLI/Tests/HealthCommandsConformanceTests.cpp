// HealthCommandsConformanceTests.cpp: status, support-context and top as a person or a program meets
// them: the real orvalen-query binary on a real database made by the recorder's migrations, with
// real report, log and status files in a private home folder; a pseudo-terminal where a person's
// terminal matters.
#include "QueryToolRun.h"

#include <Lib/SupportContextQuery.sqlite.adapter.h>

#include <OrvalenFoundation/IsoTime.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenSQLiteSupport/Statement.h>
#include <OrvalenTestSupport/ChildProcess.h>
#include <OrvalenTestSupport/PseudoTerminalProcess.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <map>
#include <set>

#include <sys/stat.h>

namespace orvalen::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

// Every file below the folder with its bytes, leaving out SQLite's own -wal and -shm beside a WAL
// database, which any reader of it may make.
std::map<std::string, std::string> filesIn(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (!name.ends_with("-wal") && !name.ends_with("-shm")) {
            files[name] = entry.is_regular_file() ? TemporaryHome::readFile(entry.path()) : "";
        }
    }
    return files;
}

const char* const kBridgeReport = R"({
  "bridgePath" : "/opt/orvalen/mlx_bridge.py",
  "modelId" : "mlx-community/Qwen",
  "pythonPath" : "/home/ana/.orvalen/python/bin/python3",
  "reason" : "Bridge process exited before ready signal",
  "socketPath" : "/tmp/orvalen.sock",
  "timestamp" : "2026-03-01T09:30:00Z"
})";

class HealthCommandsTest : public ::testing::Test {
protected:
    TemporaryHome home;
    const double now = static_cast<double>(std::time(nullptr));
    const std::filesystem::path databasePath = home.orvalenFolder() / "orvalen.db";
    const std::string binary = (executablePath().parent_path() / "orvalen-query").string();

    // The envelope's shape is checked as for every reply.
    json runForReply(const std::vector<std::string>& arguments) {
        const query::testing::QueryRun run = query::testing::runQuery(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.standardOutput << run.standardError;
        EXPECT_TRUE(run.reply.is_object() && run.reply["ok"] == true) << run.standardOutput;
        return run.reply;
    }
};

TEST_F(HealthCommandsTest, EachDiagnosisFromTheDatabase) {
    struct Case {
        const char* code;
        std::function<void(RecorderDatabase&)> fill;
    };
    const auto pendingFrames = [this](RecorderDatabase& db, int count) {
        db.exec("BEGIN");
        db.insertFrame("recent", now - 10, 0);
        for (int i = 1; i < count; ++i) {
            db.insertFrame("old-" + std::to_string(i), now - 3600 - i, 0);
        }
        db.exec("COMMIT");
    };
    const Case cases[] = {
        {"NO_DATA", [](RecorderDatabase&) {}},
        {"NO_CAPTURE",
         [this](RecorderDatabase& db) {
             db.insertFrame("f", now - 3600, 1);
             db.insertObservation("o", "f", now - 10, "Reading");  // recent observations do not matter
         }},
        {"HEALTHY",
         [&](RecorderDatabase& db) {
             pendingFrames(db, 150);
             db.insertObservation("o", std::nullopt, now - 20, "Reading");
         }},
        {"BRIDGE_DEAD", [&](RecorderDatabase& db) { pendingFrames(db, 1); }},
        {"BACKPRESSURE",
         [&](RecorderDatabase& db) {
             pendingFrames(db, 101);
             db.insertObservation("o", std::nullopt, now - 7200, "Reading");
         }},
        {"IDLE",
         [&](RecorderDatabase& db) {
             pendingFrames(db, 100);
             db.insertObservation("o", std::nullopt, now - 7200, "Reading");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(databasePath.string() + suffix);
        }
        {
            RecorderDatabase database(databasePath);
            c.fill(database);
        }
        const json reply = runForReply({"status"});
        EXPECT_EQ(reply["data"]["operational"]["diagnosis"], c.code);
        EXPECT_TRUE(reply["data"]["operational"]["diagnosis_message"].is_string());
        // The support context carries the same diagnosis.
        EXPECT_EQ(runForReply({"support-context"})["data"]["status"]["operational"]["diagnosis"], c.code);
    }
}

TEST_F(HealthCommandsTest, StatusReplyShapeAndBridgeReport) {
    {
        RecorderDatabase database(databasePath);
        database.insertFrame("f1", now - 100, 1);
        database.insertFrame("f2", now - 50, 0);
        database.insertFrame("f3", now - 400, 1);
        database.insertObservation("o1", "f1", 1772357400.9, "Reading");  // 2026-03-01T09:30:00.9Z
        database.insertObservation("o2", "f3", now - 30, "Writing");
    }
    const auto before = filesIn(home.orvalenFolder());
    json reply = runForReply({"status"});
    EXPECT_EQ(filesIn(home.orvalenFolder()), before);  // the tool wrote nothing

    EXPECT_EQ(keysOf(reply), (std::set<std::string>{"ok", "api_version", "data", "error", "meta"}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["api_version"], 2);
    EXPECT_EQ(reply["meta"], (json{{"timezone", "UTC"}}));
    const json& data = reply["data"];
    EXPECT_EQ(keysOf(data), (std::set<std::string>{"database", "recorder_likely_active", "last_db_modified",
                                                   "operational"}));
    EXPECT_EQ(data["database"]["path"], databasePath.string());
    EXPECT_EQ(data["database"]["size_bytes"], std::filesystem::file_size(databasePath));
    EXPECT_EQ(data["database"]["schema_version"], 24);
    EXPECT_EQ(data["database"]["total_observations"], 2);
    EXPECT_EQ(data["database"]["first_observation_at"], "2026-03-01T09:30:00Z");
    EXPECT_EQ(data["recorder_likely_active"], true);
    const json& operational = data["operational"];
    EXPECT_EQ(operational["total_frames"], 3);
    EXPECT_EQ(operational["pending_frames"], 1);
    EXPECT_EQ(operational["frames_last_5min"], 2);
    EXPECT_EQ(operational["observations_last_5min"], 1);
    EXPECT_EQ(operational["coverage_percent"], 66.67);
    EXPECT_EQ(operational["diagnosis"], "HEALTHY");

    home.writeFile(".orvalen/last-bridge-error.json", kBridgeReport);
    reply = runForReply({"status", "--json"});
    EXPECT_EQ(reply["data"]["bridge_health"],
              (json{{"status", "degraded"},
                    {"last_error_reason", "Bridge process exited before ready signal"},
                    {"report_timestamp", "2026-03-01T09:30:00Z"},
                    {"report_path", (home.orvalenFolder() / "last-bridge-error.json").string()}}));
}

TEST_F(HealthCommandsTest, TextReportOnATerminalJsonWithTheFlag) {
    { RecorderDatabase database(databasePath); }
    home.writeFile(".orvalen/logs/recorder.log", "[2026-03-01T09:30:00Z] started\n");
    home.writeFile(".orvalen/logs/mlx-bridge-recorder-vlm.log", "");
    home.writeFile(".orvalen/logs/mlx-bridge-recorder-vlm-stdout.log", "ready\n");

    PseudoTerminalProcess terminal({binary, "status"}, {{"TZ", "UTC"}});
    auto exit = terminal.waitForExit(20s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->code, 0);
    const std::string text = withoutCarriageReturns(terminal.output());
    EXPECT_TRUE(
        text.starts_with("=== Orvalen Status ===\n\n  Database: " + databasePath.string() + "\n  Size: "))
        << text;
    const char* const expectedParts[] = {
        "  Schema: v24\n  Total observations: 0\n  Recorder active: likely yes\n  Last modified: ",
        "\n=== Operational Metrics ===\n\n  Total frames:      0\n  Total observations: 0\n"
        "  Pending analysis:  0\n  Coverage:          0.0%\n  Frames (5min):     0\n"
        "  Observations (5min): 0\n",
        "\n=== Diagnosis ===\n\n  NO_DATA\n  No frames captured yet.",
        "\n=== Tail of recorder.log ===\n\n[2026-03-01T09:30:00Z] started\n\n"
        "\n=== Tail of mlx-bridge-recorder-vlm.log ===\n\n\n"
        "\n=== Tail of mlx-bridge-recorder-vlm-stdout.log ===\n\nready\n\n",
    };
    for (const char* part : expectedParts) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
    }
    EXPECT_TRUE(text.ends_with("ready\n\n"));

    PseudoTerminalProcess withFlag({binary, "status", "--json"}, {{"TZ", "UTC"}});
    ASSERT_TRUE(withFlag.waitForExit(20s).has_value());
    const json reply = json::parse(withoutCarriageReturns(withFlag.output()));
    EXPECT_EQ(reply["data"]["operational"]["diagnosis"], "NO_DATA");

    // Piped: JSON without the flag.
    EXPECT_EQ(runForReply({"status"})["ok"], true);
}

// A log in a place the tool cannot read to its end (a FIFO nobody writes, a link to /dev/zero) once
// hung the report; text with terminal commands in it reached the terminal.
TEST_F(HealthCommandsTest, TextReportReadsOddLogsAtOnceAndSendsNoTerminalCommands) {
    { RecorderDatabase database(databasePath); }
    home.writeFile(".orvalen/logs/recorder.log", "[2026-03-01T09:30:00Z] \x1B]0;owned\x07title\n");
    ASSERT_EQ(::mkfifo((home.orvalenFolder() / "logs/mlx-bridge-recorder-vlm.log").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero",
                                    home.orvalenFolder() / "logs/mlx-bridge-recorder-vlm-stdout.log");

    PseudoTerminalProcess terminal({binary, "status"}, {{"TZ", "UTC"}});
    const auto exit = terminal.waitForExit(20s);
    ASSERT_TRUE(exit.has_value()) << "status did not end";
    EXPECT_EQ(exit->code, 0);
    const std::string text = withoutCarriageReturns(terminal.output());
    EXPECT_NE(text.find("[2026-03-01T09:30:00Z] \\x1B]0;owned\\x07title\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1B'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_NE(text.find("=== Tail of mlx-bridge-recorder-vlm.log ===\n\n"
                        "Error: Unable to read log file - not a regular file\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("=== Tail of mlx-bridge-recorder-vlm-stdout.log ===\n\n"
                        "Error: Unable to read log file - not a regular file\n"),
              std::string::npos)
        << text;
}

TEST_F(HealthCommandsTest, MissingDatabaseIsAnErrorAndCreatesNothing) {
    for (const char* command : {"status", "support-context"}) {
        SCOPED_TRACE(command);
        const query::testing::QueryRun run = query::testing::runEnvelope({command});
        const json& reply = run.reply;
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"]["code"], "DB_NOT_FOUND");
        EXPECT_EQ(reply["error"]["message"], "Database not found at " + databasePath.string());
        EXPECT_FALSE(std::filesystem::exists(home.orvalenFolder()));
    }
}

TEST_F(HealthCommandsTest, SupportContextShapeSelectionAndRedaction) {
    {
        RecorderDatabase database(databasePath);
        database.insertFrame("f1", now - 60, 1);
        // Newest first: A, A with spaces, empty, A, B, A; then two descriptions that differ only in
        // an address the filter hides; then a sixth distinct one past the limit.
        database.insertObservation("o1", "f1", now - 9999, "Editing notes",
                                   R"(["Notes"])");  // dated by its frame
        database.insertObservation("o2", std::nullopt, now - 70, "  Editing notes \n");
        database.insertObservation("o3", std::nullopt, now - 80, "");
        database.insertObservation("o4", std::nullopt, now - 85, std::nullopt);
        database.insertObservation("o5", "gone", now - 90, "Editing notes");
        database.insertObservation("o6", std::nullopt, now - 100, "Reviewing", std::nullopt);
        database.insertObservation("o7", std::nullopt, now - 110, "Editing notes", "not json");
        database.insertObservation("o8", std::nullopt, now - 120, "Mail from ana@example.com");
        database.insertObservation("o9", std::nullopt, now - 130, "Mail from bob@example.com");
        database.insertObservation("o10", std::nullopt, now - 140, "Past the limit");
        database.insertObservation("o11", std::nullopt, now - 8000, "Outside the window");
    }
    const json reply = query::testing::runEnvelope({"support-context", "--json"}).reply;
    EXPECT_EQ(keysOf(reply), (std::set<std::string>{"ok", "api_version", "data", "error", "meta"}));
    EXPECT_EQ(keysOf(reply["meta"]), (std::set<std::string>{"timezone", "current_datetime"}));
    EXPECT_EQ(reply["meta"]["timezone"], "UTC");
    EXPECT_TRUE(reply["meta"]["current_datetime"].get<std::string>().ends_with("Z"));
    const json& data = reply["data"];
    EXPECT_EQ(keysOf(data),
              (std::set<std::string>{"context_window_seconds", "recent_observations", "status"}));
    EXPECT_EQ(data["context_window_seconds"], 7200);

    const json& observations = data["recent_observations"];
    ASSERT_EQ(observations.size(), 5u) << observations.dump(2);
    const std::pair<const char*, json> expected[] = {
        {"Editing notes", json::array({"Notes"})}, {"Reviewing", json::array()},
        {"Editing notes", json::array()},          {"Mail from [EMAIL]", json::array()},
        {"Mail from [EMAIL]", json::array()},
    };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(keysOf(observations[i]),
                  (std::set<std::string>{"timestamp", "vlm_description", "applications"}));
        EXPECT_EQ(observations[i]["vlm_description"], expected[i].first);
        EXPECT_EQ(observations[i]["applications"], expected[i].second);
        EXPECT_TRUE(observations[i]["timestamp"].get<std::string>().ends_with("Z"));
    }

    const json& status = data["status"];
    EXPECT_EQ(keysOf(status),
              (std::set<std::string>{"recorder_likely_active", "last_db_modified", "operational"}));
    EXPECT_EQ(
        keysOf(status["operational"]),
        (std::set<std::string>{"total_frames", "total_observations", "pending_frames", "coverage_percent",
                               "last_frame_at", "last_observation_at", "frames_last_5min",
                               "observations_last_5min", "diagnosis", "diagnosis_message"}));

    home.writeFile(".orvalen/last-bridge-error.json", kBridgeReport);
    EXPECT_EQ(runForReply({"support-context"})["data"]["status"]["bridge_health"]["status"], "degraded");
}

TEST_F(HealthCommandsTest, SupportContextWithoutFramesOrObservations) {
    { RecorderDatabase database(databasePath); }
    const json reply = runForReply({"support-context"});
    EXPECT_EQ(reply["data"]["recent_observations"], json::array());
    EXPECT_EQ(reply["data"]["status"]["operational"]["coverage_percent"], 0);
    EXPECT_EQ(reply["data"]["status"]["operational"]["diagnosis"], "NO_DATA");
    EXPECT_FALSE(reply["data"]["status"].contains("bridge_health"));
}

TEST_F(HealthCommandsTest, SupportContextWindowIncludesItsStartAndDatesByFrame) {
    {
        RecorderDatabase database(databasePath);
        database.insertFrame("f", 1000.0, 1);
        database.insertObservation("by-frame", "f", 5000.0, "dated by the frame");
        database.insertObservation("at-start", std::nullopt, 2000.0, "exactly at the start");
        database.insertObservation("before", std::nullopt, 1999.5, "just before");
    }
    const sqlitesupport::SQLiteReadConnection connection(databasePath);
    query::SQLiteSupportContextQuery query(connection);
    const auto rows = query.findRecentObservations(1000.0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].vlmDescription, "exactly at the start");
    EXPECT_EQ(rows[1].vlmDescription, "just before");
    EXPECT_EQ(rows[2].vlmDescription, "dated by the frame");
    EXPECT_EQ(rows[2].timestamp, 1000.0);
    EXPECT_EQ(query.findRecentObservations(2000.0).size(), 1u);
}

TEST_F(HealthCommandsTest, SupportContextStatementReturnsWhatTheFullScanReturns) {
    // Frame times far from the observations' own, frames that are gone, observations without a
    // frame: the indexed statement must find exactly the rows of the plain scan over the window.
    const double base = 1'800'000'000.0;
    {
        RecorderDatabase database(databasePath);
        database.exec("BEGIN");
        for (int i = 0; i < 300; ++i) {
            const std::string id = std::to_string(i);
            std::optional<std::string> frameId = "frame-" + id;
            if (i % 7 == 0) {
                frameId.reset();
            } else if (i % 5 != 0) {  // every fifth frame row is gone
                // A permutation of the slots, a second or more away from the observation's own time.
                database.insertFrame(*frameId, base + (i * 131 % 300) * 10.0 + 0.75, 1);
            }
            database.insertObservation("obs-" + id, frameId, base + i * 10.0 + 0.25, "row " + id,
                                       R"([")" + id + R"("])");
        }
        database.exec("COMMIT");
    }
    const sqlitesupport::SQLiteReadConnection connection(databasePath);
    query::SQLiteSupportContextQuery query(connection);
    for (const double since : {base - 1.0, base + 1500.0, base + 1500.25, base + 2990.0, base + 5000.0}) {
        SCOPED_TRACE(since);
        std::vector<query::SupportContextObservation> expected;
        sqlitesupport::Statement scan(connection.handle(),
                                      "SELECT COALESCE(f.timestamp, o.timestamp), o.vlm_description, o.apps "
                                      "FROM observations o LEFT JOIN frames f ON o.frame_id = f.id "
                                      "WHERE COALESCE(f.timestamp, o.timestamp) >= ? "
                                      "ORDER BY COALESCE(f.timestamp, o.timestamp) DESC");
        scan.bindDouble(1, since);
        while (scan.nextRow()) {
            expected.push_back({scan.columnDouble(0), scan.columnText(1),
                                sqlitesupport::SQLiteReadConnection::parseJsonArray(scan.columnText(2))});
        }
        EXPECT_EQ(query.findRecentObservations(since), expected);
        if (since < base + 5000.0) {
            EXPECT_FALSE(expected.empty());
        }
    }
}

// A status file as a running recorder writes it: updated `age` ago (now by default).
std::string statusFile(std::chrono::system_clock::duration age = {}) {
    return R"({"updatedAt":")" + formatIsoUtc(std::chrono::system_clock::now() - age) +
           R"(","capture":{"state":"running"},"analysis":{"phase":"idle"},)"
           R"("queue":{"depth":0,"realtime":0,"normal":0,"critical":0,"currentJobLabel":"","isProcessing":false,)"
           R"("circuitOpen":false,"energyMode":"balanced"},"bridge":{"state":"idle","method":"","pid":0},)"
           R"("gliner":{"active":false},"backfill":{"active":false,"attempted":0,"enriched":0},)"
           R"("cpu":{"recorderRSS_GB":0.1,"bridgeRSS_GB":0,"bridgeCPU_pct":0}})";
}

TEST_F(HealthCommandsTest, TopWithoutAStatusFileSaysWhereItLooked) {
    const std::string notFound = "No pipeline status found. Is the recorder running?\nExpected: " +
                                 (home.orvalenFolder() / "pipeline-status.json").string() + "\n";
    const query::testing::QueryRun run = query::testing::runQuery({"top"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput, notFound);
    EXPECT_EQ(run.standardError, "");
}

TEST_F(HealthCommandsTest, TopWithACorruptStatusFileSaysSoAndKeepsRedrawing) {
    const auto statusPath =
        home.writeFile(".orvalen/pipeline-status.json", R"({"updatedAt":"2026-12-16T02:56:26Z"})");
    ChildProcess child({binary, "top"}, {{"TZ", "UTC"}});
    ASSERT_TRUE(child.waitForOutput(
        "  Cannot read the pipeline status: " + statusPath.string() + " does not hold a pipeline status\n",
        10s));
    home.writeFile(".orvalen/pipeline-status.json", statusFile());
    ASSERT_TRUE(child.waitForOutput("  Capture:   running\n", 10s));
    child.signal(SIGINT);
    const auto exit = child.waitFor(10s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_FALSE(exit->exited);
    EXPECT_EQ(exit->code, SIGINT);
    EXPECT_EQ(exit->standardError, "");
}

TEST_F(HealthCommandsTest, TopShowsTheFileOfARecorderThatStoppedAsWhatItIs) {
    home.writeFile(".orvalen/pipeline-status.json", statusFile(std::chrono::minutes(6)));
    ChildProcess child({binary, "top"}, {{"TZ", "UTC"}});
    ASSERT_TRUE(child.waitForOutput("  Recorder:  not running or not updating\n", 10s));
    ASSERT_TRUE(child.waitForOutput(" (6 min ago)\n", 10s));
    home.writeFile(".orvalen/pipeline-status.json", statusFile());  // it runs again
    ASSERT_TRUE(child.waitForOutput("  Capture:   running\n", 10s));
    child.signal(SIGINT);
    const auto exit = child.waitFor(10s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->standardOutput.find("  Capture:"), exit->standardOutput.rfind("  Capture:"))
        << "the stopped recorder's state was never shown as current";
}

TEST_F(HealthCommandsTest, TopRedirectedWritesEachScreenAtOnce) {
    home.writeFile(".orvalen/pipeline-status.json", statusFile());
    ChildProcess child({binary, "top"}, {{"TZ", "UTC"}});
    ASSERT_TRUE(child.waitForOutput("  Press Ctrl+C to exit\n", 10s));
    child.signal(SIGINT);
    const auto exit = child.waitFor(10s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_FALSE(exit->exited);
    EXPECT_EQ(exit->code, SIGINT);
    EXPECT_TRUE(
        exit->standardOutput.starts_with("\x1B[2J\x1B[0;0HOrvalen Pipeline Monitor \u2022 refresh 2s"));
    EXPECT_EQ(exit->standardError, "");
}

TEST_F(HealthCommandsTest, TopOnATerminalRedrawsUntilInterruptedAndLeavesTheTerminalAsItWas) {
    home.writeFile(".orvalen/pipeline-status.json", statusFile());
    PseudoTerminalProcess terminal({binary, "top"}, {{"TZ", "UTC"}});
    const termios before = terminal.mode();
    ASSERT_TRUE(terminal.waitForOutput("  Press Ctrl+C to exit\r\n", 10s));
    EXPECT_NE(terminal.output().find("  Capture:   running\r\n"), std::string::npos);

    std::string changed = statusFile();
    changed.replace(changed.find(R"({"state":"running"})"), 19,
                    R"({"state":"paused","reason":"backpressure"})");
    home.writeFile(".orvalen/pipeline-status.json", changed);
    ASSERT_TRUE(terminal.waitForOutput("  Capture:   paused (backpressure)\r\n", 10s)) << terminal.output();
    ASSERT_TRUE(terminal.waitForOutput("  Press Ctrl+C to exit\r\n", 10s, 2));

    terminal.signal(SIGINT);
    const auto exit = terminal.waitForExit(10s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_FALSE(exit->exited);
    EXPECT_EQ(exit->code, SIGINT);
    // The last screen stays: nothing was written after it, and the mode is untouched.
    EXPECT_TRUE(terminal.output().ends_with("\r\n  Press Ctrl+C to exit\r\n"));
    const termios after = terminal.mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

}  // namespace
}  // namespace orvalen::testing
