#include "StatusUseCase.h"

#include <OrvalenFoundation/FolderWritability.h>
#include <OrvalenStatusFiles/BridgeFailureReport.h>
#include <OrvalenStatusFiles/CapturePauseReasons.h>
#include <OrvalenStatusFiles/DataFolderDiskRoom.h>
#include <OrvalenStatusFiles/PipelineSnapshot.h>
#include <OrvalenStatusFiles/RecorderLiveness.h>

#include <system_error>

namespace orvalen::query {

namespace {

struct DatabaseFileFacts {
    std::int64_t sizeBytes = 0;
    std::optional<std::chrono::system_clock::time_point> modified;
};

DatabaseFileFacts readDatabaseFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        return {};
    }
    DatabaseFileFacts facts;
    const auto size = std::filesystem::file_size(path, error);
    if (!error) {
        facts.sizeBytes = static_cast<std::int64_t>(size);
    }
    const auto modified = std::filesystem::last_write_time(path, error);
    if (!error) {
        facts.modified = std::chrono::file_clock::to_sys(modified);
    }
    return facts;
}

BridgeHealth bridgeHealthFrom(const std::filesystem::path& reportPath) {
    const auto report = statusfiles::BridgeFailureReport::read(reportPath);
    if (!report) {
        return BridgeHealth{"healthy", std::nullopt, std::nullopt, std::nullopt};
    }
    return BridgeHealth{"degraded", report->reason, report->timestamp, reportPath.string()};
}

}  // namespace

StatusLocations StatusLocations::fromHome(const std::filesystem::path& home) {
    const auto data = home / ".orvalen";
    return StatusLocations{
        .database = data / "orvalen.db",
        .pipelineStatus = data / statusfiles::PipelineSnapshot::kFileName,
        .bridgeFailureReport = data / statusfiles::BridgeFailureReport::kFileName,
        .recorderLog = data / "logs" / "recorder.log",
        .bridgeLog = data / "logs" / "mlx-bridge-recorder-vlm.log",
        .bridgeStandardOutputLog = data / "logs" / "mlx-bridge-recorder-vlm-stdout.log",
    };
}

StatusUseCase::StatusUseCase(OperationalStatusQueryPort* operationalQuery, TailLogPort* tailLogPort,
                             StatusLocations locations, double now)
    : operationalQuery_(operationalQuery),
      tailLogPort_(tailLogPort),
      locations_(std::move(locations)),
      now_(now) {}

StatusData StatusUseCase::execute() {
    StatusData data;
    data.dbPath = locations_.database.string();

    const DatabaseFileFacts file = readDatabaseFile(locations_.database);
    data.sizeBytes = file.sizeBytes;
    data.lastDbModified = file.modified;
    // The recorder's process first: it tells a recorder that has ended at once, and one that runs
    // while its status file rests (a start that waits for the desktop). Then the status file's
    // freshness, then the database's.
    const auto now = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(now_)));
    const statusfiles::RecorderLiveness liveness =
        statusfiles::recorderLiveness(locations_.database.parent_path(), locations_.proc);
    const auto snapshot = statusfiles::PipelineSnapshot::read(locations_.pipelineStatus);
    // What the diagnosis is told: whether the recorder runs, where that can be known.
    statusfiles::RecorderLiveness recorder = liveness;
    if (liveness != statusfiles::RecorderLiveness::unknown) {
        data.recorderLikelyActive = liveness == statusfiles::RecorderLiveness::running;
    } else if (snapshot) {
        // The recorder rewrites its status every 2 seconds while it runs, paused or not; the
        // database may rest for minutes meanwhile (capture paused, nothing to analyse).
        data.recorderLikelyActive = !snapshot->isStaleAt(now);
        if (!data.recorderLikelyActive) {
            recorder = statusfiles::RecorderLiveness::stopped;
        }
    } else if (file.modified) {
        // A modification time in the future counts as active: the difference is negative.
        const double modified = std::chrono::duration<double>(file.modified->time_since_epoch()).count();
        const double age = now_ - modified;
        data.recorderLikelyActive = age < kActiveWithinSeconds;
    }
    std::optional<statusfiles::PipelineSnapshot::CaptureSnapshot> capture;
    if (snapshot && data.recorderLikelyActive) {
        capture = snapshot->capture;
        data.monitorsNotRecorded = snapshot->capture.monitorsNotRecorded;
    }
    // A recorder that may run has not rewritten its status file, and the data folder's disk has no
    // room: it cannot rewrite it there, and records nothing. Its last state is no current one.
    bool statusFileNotRewritten = false;
    if (recorder != statusfiles::RecorderLiveness::stopped && (!snapshot || snapshot->isStaleAt(now))) {
        if (const std::optional<statusfiles::DiskWithoutRoom> disk =
                statusfiles::diskWithoutRoom(locations_.database.parent_path(), locations_.diskRoom)) {
            capture = statusfiles::diskFullCaptureSection(*disk);
            data.monitorsNotRecorded.clear();
            statusFileNotRewritten = true;
        }
    }

    // Opening the connection already refused an older database; the figure is not read again.
    data.schemaVersion = SchemaVersion::current;

    if (operationalQuery_ != nullptr) {
        // Any failure only leaves the metrics out: status must answer while the recorder holds a lock.
        try {
            data.operationalMetrics = operationalQuery_->getOperationalMetrics();
        } catch (const std::exception&) {
            data.operationalMetrics.reset();
        }
    }
    std::error_code ignored;
    const bool bridgeHasStarted = std::filesystem::exists(locations_.bridgeLog, ignored) ||
                                  std::filesystem::exists(locations_.bridgeStandardOutputLog, ignored) ||
                                  std::filesystem::exists(locations_.bridgeFailureReport, ignored);
    data.dataFolderProblem = whyFolderCannotBeWritten(locations_.database.parent_path());
    const Diagnosis diagnosis =
        computeDiagnosis(data.operationalMetrics, {.bridgeHasStarted = bridgeHasStarted,
                                                   .capture = capture,
                                                   .recorder = recorder,
                                                   .dataFolderProblem = data.dataFolderProblem,
                                                   .dataFolder = locations_.database.parent_path(),
                                                   .statusFileNotRewritten = statusFileNotRewritten});
    data.diagnosis = diagnosis.code;
    data.diagnosisMessage = diagnosis.message;

    if (tailLogPort_ != nullptr) {
        data.tailLogRecorder = tailLogPort_->tailLog(locations_.recorderLog.string(), kTailLineCount);
        data.tailLogBridge = tailLogPort_->tailLog(locations_.bridgeLog.string(), kTailLineCount);
        data.tailLogBridgeErrors =
            tailLogPort_->tailLog(locations_.bridgeStandardOutputLog.string(), kTailLineCount);
    }

    data.bridgeHealth = bridgeHealthFrom(locations_.bridgeFailureReport);
    return data;
}

Diagnosis StatusUseCase::computeDiagnosis(const std::optional<OperationalMetrics>& metrics,
                                          const DiagnosisContext& context) {
    if (!metrics) {
        return {};
    }
    const std::optional<statusfiles::PipelineSnapshot::CaptureSnapshot>& capture = context.capture;
    // A data folder that cannot be written keeps nothing, whoever runs.
    if (context.dataFolderProblem) {
        return {metrics->totalFrames == 0 ? "NO_DATA" : "NO_CAPTURE",
                "The data folder " + context.dataFolder.string() + " cannot be written (" +
                    *context.dataFolderProblem +
                    "): the recorder cannot record there. Make it writable, then start Orvalen again."};
    }
    // A recorder that has ended records nothing: its last minutes' figures say what it did, not what
    // it does.
    if (context.recorder == statusfiles::RecorderLiveness::stopped) {
        if (metrics->totalFrames == 0) {
            return {"NO_DATA",
                    "No frames captured yet, and the recorder is not running. Start Orvalen to "
                    "record."};
        }
        std::string message = "The recorder is not running: nothing is captured or analysed";
        if (metrics->pendingFrames > 0) {
            message += " (" + std::to_string(metrics->pendingFrames) +
                       (metrics->pendingFrames == 1 ? " frame waits" : " frames wait") + " for analysis)";
        }
        return {"NO_CAPTURE", message + ". Start Orvalen to record again."};
    }
    // The running recorder says why it records nothing: no guess from the figures can do better, and
    // before the first frame too (screen capture access that was never given, say).
    if (capture && capture->state == "paused" && capture->reason) {
        const std::string words(statusfiles::capturePauseReasonWords(*capture->reason));
        if (*capture->reason == "backpressure" && capture->analysisCannotRunUntil) {
            // Nothing analyses them: it resumes only once analysis can run, which the recorder names.
            return {"BACKPRESSURE", "Capture is paused: " +
                                        statusfiles::analysisCannotRunText(metrics->pendingFrames,
                                                                           *capture->analysisCannotRunUntil) +
                                        "."};
        }
        if (*capture->reason == "backpressure") {
            return {"BACKPRESSURE", "Capture is paused: " + words + " (" +
                                        std::to_string(metrics->pendingFrames) + " frames wait)."};
        }
        if (*capture->reason == "diskFull" && capture->diskFreeBytes && capture->diskNeededBytes) {
            return {"NO_CAPTURE",
                    "Capture is paused: " + words + " (it " +
                        statusfiles::diskRoomNeededText(*capture->diskFreeBytes, *capture->diskNeededBytes) +
                        ")." +
                        (context.statusFileNotRewritten
                             ? " The recorder cannot rewrite its status file there either."
                             : "")};
        }
        if (*capture->reason == "streamLost" && capture->remedy) {
            // Why, where the recorder says (an older one does not).
            const std::string why = capture->remedyWhy ? *capture->remedyWhy + " " : std::string();
            return {"NO_CAPTURE",
                    "Capture is paused: the screen's stream was lost, and it does not come back "
                    "by itself. " +
                        why + "Run " + *capture->remedy + " in a terminal; Orvalen then restores it."};
        }
        if (*capture->reason == "noAccess") {
            return {"NO_CAPTURE",
                    "Capture is paused: " + words +
                        ". Nothing is recorded until it is granted; Orvalen's window says how."};
        }
        return {"NO_CAPTURE", "Capture is paused: " + words + "."};
    }
    // First matching row wins; the order is part of the meaning (recent observations make a
    // backed-up queue "HEALTHY").
    if (metrics->totalFrames == 0) {
        return {"NO_DATA",
                "No frames captured yet. The recorder may be paused or waiting for screen capture access."};
    }
    if (metrics->framesLast5Min == 0) {
        return {
            "NO_CAPTURE",
            "No recent capture activity. The recorder may be paused, the screen may be locked, or the app "
            "may not be running."};
    }
    if (metrics->observationsLast5Min >= 1) {
        return {"HEALTHY", "Capture and analysis are both running normally."};
    }
    if (metrics->pendingFrames >= 1 && metrics->totalObservations == 0 && !context.bridgeHasStarted) {
        return {"BRIDGE_DEAD",
                "Frames are being captured but analysis is not producing observations. The VLM bridge has "
                "never started: the runtime files it needs (the model and its Python environment) are not "
                "installed. The recorder's log says why."};
    }
    if (metrics->pendingFrames >= 1 && metrics->totalObservations == 0) {
        return {"BRIDGE_DEAD",
                "Frames are being captured but analysis is not producing observations. The VLM bridge may "
                "have crashed on startup."};
    }
    if (metrics->pendingFrames > 100) {
        return {"BACKPRESSURE",
                "Capture is running but the analysis queue is backed up. The bridge may be slow or stuck."};
    }
    return {"IDLE", "No recent analysis activity. User may be away or screen activity is minimal."};
}

}  // namespace orvalen::query
