// StatusUseCaseTests.cpp: the status command's data side: the diagnosis rule and its thresholds,
// the database file's facts, the bridge health from the failure report, and which logs are tailed.
#include <Lib/StatusUseCase.h>

#include <OrvalenFoundation/Clock.h>
#include <OrvalenStatusFiles/PipelineSnapshot.h>

#include <OrvalenTestSupport/ManualClock.h>
#include <OrvalenTestSupport/ReadOnlyFolder.h>
#include <OrvalenTestSupport/SmallDisk.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace orvalen::query {
namespace {

using namespace std::chrono_literals;

OperationalMetrics metrics(std::int32_t totalFrames, std::int32_t framesLast5Min,
                           std::int32_t observationsLast5Min, std::int32_t pendingFrames,
                           std::int64_t totalObservations) {
    OperationalMetrics value;
    value.totalFrames = totalFrames;
    value.framesLast5Min = framesLast5Min;
    value.observationsLast5Min = observationsLast5Min;
    value.pendingFrames = pendingFrames;
    value.totalObservations = totalObservations;
    return value;
}

TEST(StatusDiagnosis, FirstMatchingRowWins) {
    struct Case {
        const char* name;
        OperationalMetrics metrics;
        const char* code;
    };
    const Case cases[] = {
        {"no frames at all", metrics(0, 0, 5, 0, 9), "NO_DATA"},
        {"frames, none recent, whatever the observations say", metrics(10, 0, 3, 500, 0), "NO_CAPTURE"},
        {"recent observation, whatever the pending count", metrics(10, 2, 1, 5000, 1), "HEALTHY"},
        {"pending frames and never an observation", metrics(10, 2, 0, 1, 0), "BRIDGE_DEAD"},
        {"101 pending frames with old observations", metrics(200, 2, 0, 101, 4), "BACKPRESSURE"},
        {"100 pending frames is not yet backed up", metrics(200, 2, 0, 100, 4), "IDLE"},
        {"nothing pending, nothing recent", metrics(200, 2, 0, 0, 4), "IDLE"},
        {"nothing pending and no observations ever", metrics(200, 2, 0, 0, 0), "IDLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Diagnosis diagnosis = StatusUseCase::computeDiagnosis(c.metrics);
        ASSERT_TRUE(diagnosis.code.has_value());
        EXPECT_EQ(*diagnosis.code, c.code);
        EXPECT_TRUE(diagnosis.message.has_value());
    }
    const Diagnosis none = StatusUseCase::computeDiagnosis(std::nullopt);
    EXPECT_FALSE(none.code.has_value());
    EXPECT_FALSE(none.message.has_value());
}

TEST(StatusDiagnosis, MessagesAreTheSystemsOwnWords) {
    EXPECT_EQ(*StatusUseCase::computeDiagnosis(metrics(0, 0, 0, 0, 0)).message,
              "No frames captured yet. The recorder may be paused or waiting for screen capture access.");
    EXPECT_EQ(*StatusUseCase::computeDiagnosis(metrics(10, 2, 0, 1, 0)).message,
              "Frames are being captured but analysis is not producing observations. The VLM bridge may have "
              "crashed on startup.");
    // A bridge that never ran (no log, no failure report) did not crash: its runtime is missing.
    const Diagnosis neverStarted =
        StatusUseCase::computeDiagnosis(metrics(10, 2, 0, 1, 0), {.bridgeHasStarted = false});
    EXPECT_EQ(neverStarted.code, "BRIDGE_DEAD");
    EXPECT_EQ(
        *neverStarted.message,
        "Frames are being captured but analysis is not producing observations. The VLM bridge has never "
        "started: the runtime files it needs (the model and its Python environment) are not installed. "
        "The recorder's log says why.");
    EXPECT_EQ(StatusUseCase::computeDiagnosis(metrics(200, 2, 0, 101, 4), {.bridgeHasStarted = false}).code,
              "BACKPRESSURE");
    EXPECT_EQ(
        *StatusUseCase::computeDiagnosis(metrics(10, 0, 0, 0, 0)).message,
        "No recent capture activity. The recorder may be paused, the screen may be locked, or the app may "
        "not be running.");
}

// A recorder that has ended is never said to capture or to analyse, whatever its last minutes'
// figures: its frames stay (and wait for analysis) until it runs again.
TEST(StatusDiagnosis, ARecorderThatHasEndedIsSaidToBeNotRunning) {
    using statusfiles::RecorderLiveness;
    const struct {
        const char* name;
        OperationalMetrics metrics;
        const char* code;
        const char* message;
    } cases[] = {
        {"it analysed until a moment ago", metrics(200, 12, 3, 0, 150), "NO_CAPTURE",
         "The recorder is not running: nothing is captured or analysed. Start Orvalen to record again."},
        {"frames wait and no observation ever", metrics(10, 2, 0, 7, 0), "NO_CAPTURE",
         "The recorder is not running: nothing is captured or analysed (7 frames wait for analysis). Start "
         "Orvalen to record again."},
        {"one frame waits", metrics(10, 0, 0, 1, 4), "NO_CAPTURE",
         "The recorder is not running: nothing is captured or analysed (1 frame waits for analysis). Start "
         "Orvalen to record again."},
        {"it never captured", metrics(0, 0, 0, 0, 0), "NO_DATA",
         "No frames captured yet, and the recorder is not running. Start Orvalen to record."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Diagnosis stopped =
            StatusUseCase::computeDiagnosis(c.metrics, {.recorder = RecorderLiveness::stopped});
        EXPECT_EQ(stopped.code, c.code);
        EXPECT_EQ(stopped.message, c.message);
        // A running recorder, or one that cannot be told, keeps the figures' diagnosis.
        for (const RecorderLiveness other : {RecorderLiveness::running, RecorderLiveness::unknown}) {
            EXPECT_EQ(StatusUseCase::computeDiagnosis(c.metrics, {.recorder = other}).code,
                      StatusUseCase::computeDiagnosis(c.metrics).code);
        }
    }
}

// The running recorder's pause names what holds capture back, before the first frame too: after a
// cancelled first dialog the missing access, not "no frames yet".
TEST(StatusDiagnosis, APauseOfTheRunningRecorderIsNamedBeforeTheFirstFrameToo) {
    const statusfiles::PipelineSnapshot::CaptureSnapshot noAccess{"paused", "noAccess", {"noAccess"}};
    const Diagnosis firstRun = StatusUseCase::computeDiagnosis(
        metrics(0, 0, 0, 0, 0), {.capture = noAccess, .recorder = statusfiles::RecorderLiveness::running});
    EXPECT_EQ(firstRun.code, "NO_CAPTURE");
    EXPECT_EQ(firstRun.message,
              "Capture is paused: screen capture access is missing. Nothing is recorded until it is granted; "
              "Orvalen's window says how.");
    const statusfiles::PipelineSnapshot::CaptureSnapshot user{"paused", "user", {"user"}};
    EXPECT_EQ(StatusUseCase::computeDiagnosis(metrics(0, 0, 0, 0, 0), {.capture = user}).message,
              "Capture is paused: you paused recording.");
    const statusfiles::PipelineSnapshot::CaptureSnapshot diskFull{"paused", "diskFull", {"diskFull"},
                                                                  {},       12'000'000, 250'000'000};
    EXPECT_EQ(StatusUseCase::computeDiagnosis(metrics(200, 30, 5, 3, 150), {.capture = diskFull}).message,
              "Capture is paused: the disk is full; recording resumes by itself when there is room (it needs "
              "250 MB free on the disk of ~/.orvalen; 12 MB free now).");
    // A lost stream that does not come back by itself: what to run, not "reconnects by itself".
    statusfiles::PipelineSnapshot::CaptureSnapshot streamLost{"paused", "streamLost", {"streamLost"}};
    EXPECT_EQ(StatusUseCase::computeDiagnosis(metrics(200, 30, 5, 3, 150), {.capture = streamLost}).message,
              "Capture is paused: the screen's stream was lost; Orvalen reconnects by itself.");
    streamLost.remedy = "systemctl --user restart xdg-desktop-portal-wlr";
    EXPECT_EQ(StatusUseCase::computeDiagnosis(metrics(200, 30, 5, 3, 150), {.capture = streamLost}).message,
              "Capture is paused: the screen's stream was lost, and it does not come back by itself. Run "
              "systemctl --user restart xdg-desktop-portal-wlr in a terminal; Orvalen then restores it.");
    streamLost.remedyWhy = "The desktop portal's back end, xdg-desktop-portal-wlr, is not running.";
    EXPECT_EQ(StatusUseCase::computeDiagnosis(metrics(200, 30, 5, 3, 150), {.capture = streamLost}).message,
              "Capture is paused: the screen's stream was lost, and it does not come back by itself. The "
              "desktop portal's back end, xdg-desktop-portal-wlr, is not running. Run systemctl --user "
              "restart xdg-desktop-portal-wlr in a terminal; Orvalen then restores it.");
    const statusfiles::PipelineSnapshot::CaptureSnapshot unknown{"paused", "solarFlare", {"solarFlare"}};
    EXPECT_EQ(StatusUseCase::computeDiagnosis(metrics(200, 30, 5, 3, 150), {.capture = unknown}).message,
              "Capture is paused: solarFlare.");
    const statusfiles::PipelineSnapshot::CaptureSnapshot running{"running", std::nullopt, {}};
    EXPECT_EQ(StatusUseCase::computeDiagnosis(metrics(0, 0, 0, 0, 0), {.capture = running}).code, "NO_DATA");
}

class FakeMetrics final : public OperationalStatusQueryPort {
public:
    explicit FakeMetrics(std::optional<OperationalMetrics> result) : result_(result) {}
    OperationalMetrics getOperationalMetrics() override {
        if (!result_) {
            throw std::runtime_error("Operational metrics query returned no rows");
        }
        return *result_;
    }
    std::optional<std::int64_t> getLastObservationAt() override {
        return getOperationalMetrics().lastObservationAt;
    }

private:
    std::optional<OperationalMetrics> result_;
};

class RecordingTail final : public TailLogPort {
public:
    std::string tailLog(const std::string& filePath, int lineCount) override {
        calls.emplace_back(filePath, lineCount);
        return "tail of " + filePath;
    }
    std::vector<std::pair<std::string, int>> calls;
};

class StatusUseCaseTest : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    StatusLocations locations = StatusLocations::fromHome(home.path());
    testing::ManualClock clock;

    void writeDatabaseModified(Clock::TimePoint modified) {
        home.writeFile(".orvalen/orvalen.db", std::string(4096, 'x'));
        std::filesystem::last_write_time(
            locations.database,
            std::chrono::file_clock::from_sys(
                std::chrono::time_point_cast<std::chrono::file_clock::duration>(modified)));
    }
};

TEST_F(StatusUseCaseTest, DatabaseFileAgeDecidesWhetherTheRecorderSeemsActive) {
    const Clock::TimePoint modified = clock.now() - 1h;
    writeDatabaseModified(modified);
    struct Case {
        const char* name;
        Clock::Duration age;
        bool active;
    };
    const Case cases[] = {
        {"59 s ago", 59s, true},
        {"exactly 60 s ago", 60s, false},
        {"modified in the future", -5s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set(modified + c.age);
        StatusUseCase useCase(nullptr, nullptr, locations, clock.secondsSince1970());
        const StatusData data = useCase.execute();
        EXPECT_EQ(data.recorderLikelyActive, c.active);
        EXPECT_EQ(data.sizeBytes, 4096);
        ASSERT_TRUE(data.lastDbModified.has_value());
        EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*data.lastDbModified),
                  std::chrono::floor<std::chrono::seconds>(modified));
    }
}

TEST_F(StatusUseCaseTest, ThePipelineStatusFileSaysWhetherTheRecorderRunsAsTopShowsIt) {
    // Capture paused, nothing analysed: the database rests while the recorder runs.
    writeDatabaseModified(clock.now() - 10min);
    struct Case {
        const char* name;
        std::optional<Clock::Duration> statusAge;  // none: no status file
        bool active;
    };
    const Case cases[] = {
        {"rewritten 2 s ago", 2s, true},
        {"10 s ago", 10s, true},
        {"stopped 11 s ago", 11s, false},
        {"no status file: the database's age decides", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(locations.pipelineStatus);
        if (c.statusAge) {
            statusfiles::PipelineSnapshot snapshot;
            snapshot.updatedAt =
                std::chrono::time_point_cast<std::chrono::seconds>(clock.now() - *c.statusAge);
            home.writeFile(".orvalen/pipeline-status.json", snapshot.encode());
        }
        StatusUseCase useCase(nullptr, nullptr, locations, clock.secondsSince1970());
        EXPECT_EQ(useCase.execute().recorderLikelyActive, c.active);
    }
    // A stale status file says the recorder stopped, however recent the database.
    writeDatabaseModified(clock.now() - 1s);
    statusfiles::PipelineSnapshot stopped;
    stopped.updatedAt = std::chrono::time_point_cast<std::chrono::seconds>(clock.now() - 1min);
    home.writeFile(".orvalen/pipeline-status.json", stopped.encode());
    EXPECT_FALSE(
        StatusUseCase(nullptr, nullptr, locations, clock.secondsSince1970()).execute().recorderLikelyActive);
}

// The diagnosis hears what `top` hears: a lock file naming a process that has ended, or a status
// file no longer rewritten, is a recorder that has ended, however recent its frames.
TEST_F(StatusUseCaseTest, TheDiagnosisIsToldWhenTheRecorderHasEnded) {
    writeDatabaseModified(clock.now() - 1s);
    FakeMetrics busy(metrics(200, 40, 0, 30, 0));  // frames wait, never an observation
    const auto diagnose = [&] {
        return StatusUseCase(&busy, nullptr, locations, clock.secondsSince1970()).execute();
    };
    statusfiles::PipelineSnapshot snapshot;
    snapshot.updatedAt = std::chrono::time_point_cast<std::chrono::seconds>(clock.now() - 1s);
    home.writeFile(".orvalen/pipeline-status.json", snapshot.encode());
    EXPECT_EQ(diagnose().diagnosis, "BRIDGE_DEAD") << "a running recorder whose analysis never worked";

    // Its process has ended (the lock file names an id /proc does not have).
    locations.proc = home.path() / "proc";
    std::filesystem::create_directories(locations.proc);
    home.writeFile(".orvalen/recorder.lock", "4242\n");
    StatusData ended = diagnose();
    EXPECT_FALSE(ended.recorderLikelyActive);
    EXPECT_EQ(ended.diagnosis, "NO_CAPTURE");
    EXPECT_EQ(ended.diagnosisMessage->rfind("The recorder is not running", 0), 0u) << *ended.diagnosisMessage;

    // An older recorder without a lock file: its status file, not rewritten for a minute, tells.
    std::filesystem::remove(home.path() / ".orvalen/recorder.lock");
    snapshot.updatedAt = std::chrono::time_point_cast<std::chrono::seconds>(clock.now() - 1min);
    home.writeFile(".orvalen/pipeline-status.json", snapshot.encode());
    ended = diagnose();
    EXPECT_FALSE(ended.recorderLikelyActive);
    EXPECT_EQ(ended.diagnosis, "NO_CAPTURE");
}

// The monitors the running recorder leaves out come from its status file; a recorder that has ended
// records none.
TEST_F(StatusUseCaseTest, TheRunningRecordersMonitorsNotRecordedAreTaken) {
    statusfiles::PipelineSnapshot snapshot;
    snapshot.updatedAt = std::chrono::time_point_cast<std::chrono::seconds>(clock.now() - 1s);
    snapshot.capture.monitorsNotRecorded = {"HDMI-A-1"};
    home.writeFile(".orvalen/pipeline-status.json", snapshot.encode());
    EXPECT_EQ(
        StatusUseCase(nullptr, nullptr, locations, clock.secondsSince1970()).execute().monitorsNotRecorded,
        std::vector<std::string>{"HDMI-A-1"});
    clock.advance(1min);
    EXPECT_TRUE(StatusUseCase(nullptr, nullptr, locations, clock.secondsSince1970())
                    .execute()
                    .monitorsNotRecorded.empty());
}

// A recorder on a disk at 0 bytes cannot rewrite its status file: the last state the file holds
// (capture running) is no current one, and status says the disk is full itself, never that frames
// are being captured. A real small disk, filled.
TEST_F(StatusUseCaseTest, AStatusFileTheRecorderCannotRewriteOnAFullDiskGivesWayToTheFullDisk) {
    if (const auto reason = testing::SmallDisk::unavailableReason()) {
        GTEST_SKIP() << *reason;
    }
    testing::SmallDisk disk(home.orvalenFolder(), 10'000'000);  // its marks: 1 MB and 2.5 MB
    writeDatabaseModified(clock.now() - 1s);
    FakeMetrics busy(metrics(200, 40, 0, 30, 0));  // frames of the last minutes, no observation yet
    // The recorder runs: its lock file names a live process of its program.
    locations.proc = home.path() / "proc";
    home.writeFile("proc/4242/stat", "4242 (orvalen) S 1 4242 4242 0 -1");
    home.writeFile("proc/4242/comm", "orvalen\n");
    home.writeFile(".orvalen/recorder.lock", "4242\n");
    statusfiles::PipelineSnapshot snapshot;  // capture running
    snapshot.updatedAt = std::chrono::time_point_cast<std::chrono::seconds>(clock.now() - 37s);
    home.writeFile(".orvalen/pipeline-status.json", snapshot.encode());
    const auto diagnose = [&] {
        return StatusUseCase(&busy, nullptr, locations, clock.secondsSince1970()).execute();
    };

    disk.leaveFree(0);
    const StatusData full = diagnose();
    EXPECT_TRUE(full.recorderLikelyActive);
    EXPECT_EQ(full.diagnosis, "NO_CAPTURE");
    const std::string message = full.diagnosisMessage.value_or("");
    EXPECT_EQ(message.rfind("Capture is paused: the disk is full; recording resumes by itself when there is "
                            "room (it needs 2.5 MB free on the disk of ~/.orvalen; ",
                            0),
              0u)
        << message;
    EXPECT_TRUE(message.ends_with(" free now). The recorder cannot rewrite its status file there either."))
        << message;

    // Room again: the file's age alone says nothing of the disk.
    disk.removeFilling();
    EXPECT_EQ(diagnose().diagnosis, "BRIDGE_DEAD");
}

// A data folder that cannot be written (a read-only disk): no recorder can record there, and the
// diagnosis says so first, naming the folder and the cause; the figures are read all the same.
TEST_F(StatusUseCaseTest, ADataFolderThatCannotBeWrittenIsTheDiagnosis) {
    writeDatabaseModified(clock.now() - 1s);
    FakeMetrics figures(metrics(200, 40, 5, 3, 150));
    const testing::ReadOnlyFolder readOnly(home.orvalenFolder());
    const std::string why = std::strerror(readOnly.refusal());
    const StatusData data = StatusUseCase(&figures, nullptr, locations, clock.secondsSince1970()).execute();
    EXPECT_EQ(data.dataFolderProblem, why);
    EXPECT_EQ(data.diagnosis, "NO_CAPTURE");
    EXPECT_EQ(data.diagnosisMessage, "The data folder " + home.orvalenFolder().string() +
                                         " cannot be written (" + why +
                                         "): the recorder cannot record there. Make it writable, then start "
                                         "Orvalen again.");
    EXPECT_EQ(StatusUseCase::computeDiagnosis(metrics(0, 0, 0, 0, 0), {.dataFolderProblem = why}).code,
              "NO_DATA");
}

TEST_F(StatusUseCaseTest, MissingDatabaseFileGivesZeroSizeAndNoActivity) {
    StatusUseCase useCase(nullptr, nullptr, locations, clock.secondsSince1970());
    const StatusData data = useCase.execute();
    EXPECT_EQ(data.dbPath, (home.path() / ".orvalen/orvalen.db").string());
    EXPECT_EQ(data.sizeBytes, 0);
    EXPECT_FALSE(data.lastDbModified.has_value());
    EXPECT_FALSE(data.recorderLikelyActive);
    EXPECT_EQ(data.schemaVersion, 24);
}

TEST_F(StatusUseCaseTest, FailingMetricsQueryLeavesMetricsAndDiagnosisOut) {
    FakeMetrics failing(std::nullopt);
    StatusUseCase useCase(&failing, nullptr, locations, clock.secondsSince1970());
    const StatusData data = useCase.execute();
    EXPECT_FALSE(data.operationalMetrics.has_value());
    EXPECT_FALSE(data.diagnosis.has_value());
    EXPECT_FALSE(data.diagnosisMessage.has_value());

    FakeMetrics working(metrics(0, 0, 0, 0, 0));
    const StatusData healthy =
        StatusUseCase(&working, nullptr, locations, clock.secondsSince1970()).execute();
    ASSERT_TRUE(healthy.operationalMetrics.has_value());
    EXPECT_EQ(healthy.diagnosis, "NO_DATA");
}

TEST_F(StatusUseCaseTest, ABridgeThatNeverLeftATraceIsNotCalledCrashed) {
    FakeMetrics stuck(metrics(10, 2, 0, 1, 0));
    const auto message = [&] {
        return StatusUseCase(&stuck, nullptr, locations, clock.secondsSince1970()).execute().diagnosisMessage;
    };
    const std::string neverStarted =
        *StatusUseCase::computeDiagnosis(metrics(10, 2, 0, 1, 0), {.bridgeHasStarted = false}).message;
    const std::string crashed = *StatusUseCase::computeDiagnosis(metrics(10, 2, 0, 1, 0)).message;
    EXPECT_EQ(message(), neverStarted);
    // Any trace of the bridge (either log, or its failure report) means it ran.
    for (const std::filesystem::path& trace :
         {locations.bridgeLog, locations.bridgeStandardOutputLog, locations.bridgeFailureReport}) {
        SCOPED_TRACE(trace.string());
        home.writeFile(std::filesystem::relative(trace, home.path()), "x");
        EXPECT_EQ(message(), crashed);
        std::filesystem::remove(trace);
    }
    EXPECT_EQ(message(), neverStarted);
}

TEST_F(StatusUseCaseTest, TailsTheThreeLogsInOrderOnlyWithATailPort) {
    RecordingTail tail;
    const StatusData data = StatusUseCase(nullptr, &tail, locations, clock.secondsSince1970()).execute();
    const std::string logs = (home.path() / ".orvalen/logs/").string();
    const std::vector<std::pair<std::string, int>> expected{
        {logs + "recorder.log", 20},
        {logs + "mlx-bridge-recorder-vlm.log", 20},
        {logs + "mlx-bridge-recorder-vlm-stdout.log", 20},
    };
    EXPECT_EQ(tail.calls, expected);
    EXPECT_EQ(data.tailLogRecorder, "tail of " + logs + "recorder.log");
    EXPECT_EQ(data.tailLogBridge, "tail of " + logs + "mlx-bridge-recorder-vlm.log");
    EXPECT_EQ(data.tailLogBridgeErrors, "tail of " + logs + "mlx-bridge-recorder-vlm-stdout.log");

    const StatusData withoutTail =
        StatusUseCase(nullptr, nullptr, locations, clock.secondsSince1970()).execute();
    EXPECT_FALSE(withoutTail.tailLogRecorder.has_value());
    EXPECT_FALSE(withoutTail.tailLogBridge.has_value());
    EXPECT_FALSE(withoutTail.tailLogBridgeErrors.has_value());
}

TEST_F(StatusUseCaseTest, BridgeHealthFollowsTheFailureReport) {
    const BridgeHealth healthy{"healthy", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(StatusUseCase(nullptr, nullptr, locations, clock.secondsSince1970()).execute().bridgeHealth,
              healthy);

    home.writeFile(".orvalen/last-bridge-error.json",
                   R"({"bridgePath": "/b.py", "modelId": "m", "pythonPath": "/p", )"
                   R"("reason": "Bridge process exited before ready signal", "socketPath": "/s", )"
                   R"("timestamp": "2026-03-01T09:30:00Z"})");
    const BridgeHealth degraded{"degraded", "Bridge process exited before ready signal",
                                "2026-03-01T09:30:00Z", locations.bridgeFailureReport.string()};
    EXPECT_EQ(StatusUseCase(nullptr, nullptr, locations, clock.secondsSince1970()).execute().bridgeHealth,
              degraded);

    home.writeFile(".orvalen/last-bridge-error.json", R"({"timestamp": "2026-03-01T09:30:00Z"})");
    EXPECT_EQ(StatusUseCase(nullptr, nullptr, locations, clock.secondsSince1970()).execute().bridgeHealth,
              healthy);
}

}  // namespace
}  // namespace orvalen::query
