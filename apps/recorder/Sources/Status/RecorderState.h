// RecorderState.h: the one value that says what the recorder records and why not, and what analysis
// does and why not. It is worked out in one place (recorderState()) from the facts the recorder's
// parts report (RecorderFacts): the start-up, access to the screen, the captures and their pause
// reasons, the displays, the runtime files and the Python environment, the model, the bridge and
// the frames waiting for analysis. The tray, the Trust Console (Health, the first-run page), the
// pipeline status export and the log's state lines all show this value and nothing else, each in
// its own words (RecorderStateTexts.h), so no surface can tell another story.
//
// A fact that a later part reports (for example "a monitor is not recorded") is added here as a
// field of RecorderFacts, given its place in recorderState() and its words in RecorderStateTexts;
// every surface then shows it. Plain values; any thread.
#pragma once

#include <Capture/PauseReason.h>
#include <Capture/ScreenCapture.port.h>
#include <Setup/DownloadProgress.h>

#include <OrvalenStatusFiles/PipelineSnapshot.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::status {

// Why no display is recorded, in the order in which the first that holds is the one named first.
enum class NotRecordingReason {
    user,
    screenLock,
    sleep,
    noAccess,
    streamLost,
    noDisplay,
    diskFull,
    backpressure
};

// While the disk of the data folder has no room for frames: what it had free at the last look, and
// what capture needs free to resume.
struct DiskRoomShortage {
    std::int64_t freeBytes = 0;
    std::int64_t neededBytes = 0;
    friend bool operator==(const DiskRoomShortage&, const DiskRoomShortage&) = default;
};

// The status file's key for the reason ("user", "screenLock", ..., "diskFull", "backpressure").
std::string_view statusFileKey(NotRecordingReason reason);

// What the recorder's parts know. Each part sets only its own fields.
struct RecorderFacts {
    // The start-up has come as far as asking for access to the screen.
    bool startUpReachedCapture = false;
    // An error that stops recording until the person acts (the database could not be opened, an
    // analysis store failed): the recorder stays, and says this.
    std::optional<std::string> stoppingError;

    // Access to the screen, as the permission port and the desktop's dialog tell it.
    enum class Access { unknown, granted, missing, asking, cancelled };
    Access access = Access::unknown;

    // Captures made for the displays listed now (each paused or not), and why the displays could not
    // be listed or captured (none while they were).
    std::int64_t captures = 0;
    std::optional<std::string> displayProblem;
    // A screen's stream ended and the captures are being rebuilt; what the person must do for it to
    // come back, where it does not come back by itself.
    bool streamLost = false;
    std::optional<capture::ScreenRemedy> streamRemedy;
    // Monitors of the desktop that no capture records, one entry each: its connector ("HDMI-A-1"),
    // or "" where it cannot be told which one it is. A screen cast shares only those the person
    // chose in the desktop's dialog, and a monitor connected later is not among them.
    std::vector<std::string> monitorsNotRecorded;
    // The reasons that hold every capture: the user's pause, the screen lock, sleep, backpressure, a
    // full disk.
    capture::PauseReasons pauseReasons;
    // While a full disk holds them (PauseReason::diskFull): its figures.
    std::optional<DiskRoomShortage> diskRoom;
    // Frames captured and not analysed yet; none before the first count.
    std::optional<std::int64_t> framesWaiting;

    // The runtime files and the Python environment.
    enum class Runtime { preparing, ready, failed };
    Runtime runtime = Runtime::preparing;
    // While preparing: the step under way, as the set-up says it ("Downloading gliner-ner..."); a
    // download's own figures (bytes, time left) when it reports them, until the next step.
    std::optional<std::string> runtimeProgress;
    std::optional<setup::DownloadProgress> downloadProgress;
    // Why the runtime files are not there, where no repair of Python helps; none when they are, or
    // when the Python environment is what failed.
    std::optional<std::string> runtimeFilesMissing;
    // They are missing because this build has none: its manifest is the placeholder, as a build is
    // whose scripts/run could not make them (offline). Only scripts/run, run again online, brings them.
    bool buildHasNoRuntimeFiles = false;
    // A repair of the Python environment is under way; the last one failed (until the next one, or
    // until the bridge answers).
    bool repairingPython = false;
    bool pythonRepairFailed = false;
    // The runtime is ready but no vision-language model fits this computer.
    bool noModel = false;
    // The analysis side (queue, bridge, analyzer) has been built and started; a pipeline start found
    // the runtime not ready (or no model) and captures without it.
    bool analysisStarted = false;
    bool captureOnly = false;
    // The bridge answers; it died and is being restarted.
    bool bridgeReady = false;
    bool bridgeDied = false;

    friend bool operator==(const RecorderFacts&, const RecorderFacts&) = default;
};

struct RecorderState {
    enum class Capture {
        starting,   // the start-up has not asked for access yet
        recording,  // at least one display is being recorded
        paused,     // no display is recorded, for `reasons`
        stopped,    // an error stops recording until the person acts (`problem`)
    };
    Capture capture = Capture::starting;
    // While not recording: every reason that holds, in NotRecordingReason's order.
    std::vector<NotRecordingReason> reasons;
    // While stopped: the error. With the reason noDisplay: why the displays could not be captured.
    std::optional<std::string> problem;
    // While not recording because the stream was lost: what brings it back, where it does not come
    // back by itself.
    std::optional<capture::ScreenRemedy> streamRemedy;
    // While recording: monitors that are not, as RecorderFacts names them (choosing the monitors
    // again may add them).
    std::vector<std::string> monitorsNotRecorded;
    // While nothing is recorded for a full disk: how much room it has and needs.
    std::optional<DiskRoomShortage> diskRoom;
    // The recorder has access to the screen (its start-up or a check found it); access was asked
    // for and the person has not answered yet, or cancelled the dialog.
    bool accessGranted = false;
    bool accessAsking = false;
    bool accessCancelled = false;
    std::optional<std::int64_t> framesWaiting;

    enum class Analysis {
        preparing,    // the runtime files or the Python environment are being set up (or repaired)
        starting,     // set up; the bridge is starting or loading its model
        ready,        // the bridge answers
        interrupted,  // the bridge died and is being restarted
        unavailable,  // analysis cannot run (`analysisProblem`)
    };
    Analysis analysis = Analysis::preparing;
    // While preparing: what is under way: the runtime files and the Python environment being set
    // up, a repair of the environment, or (both set up) the pipeline's start, which starts analysis.
    enum class Preparation { runtime, repair, pipelineStart };
    std::optional<Preparation> preparation;
    // While preparing: the step under way; while unavailable: why.
    std::optional<std::string> analysisDetail;
    // While preparing: how far the runtime file downloading now has come.
    std::optional<setup::DownloadProgress> downloadProgress;
    // A repair of the Python environment may mend analysis: while it is unavailable for the
    // environment, and while it does not run after a repair that failed.
    bool repairHelps = false;
    // While unavailable: what analysis lacks, so that each surface says what helps.
    enum class Lack { runtimeFiles, pythonEnvironment, model };
    std::optional<Lack> analysisLacks;
    // While analysis cannot run (unavailable, or its model stopped): what ends that, so that every
    // surface says it, above all a pause for frames that wait for analysis, which resumes only then.
    // None while analysis runs, starts or is being set up.
    enum class AnalysisAwaits {
        buildRuntimeFiles,  // this build has none: scripts/run makes them, run again online
        runtimeFiles,       // they could not be downloaded: the next start tries again
        pythonRepair,       // the Python environment needs Repair Python
        fittingModel,       // no model of the runtime files fits this computer
        modelRestart,       // the model stopped: Orvalen restarts it by itself
    };
    std::optional<AnalysisAwaits> analysisAwaits;

    // Whether nothing is recorded for `reason`.
    bool holds(NotRecordingReason reason) const;
    // The first reason, while not recording for one.
    std::optional<NotRecordingReason> reason() const;

    friend bool operator==(const RecorderState&, const RecorderState&) = default;
};

RecorderState recorderState(const RecorderFacts& facts);

// The status file's capture section: "paused" with the first reason and all of them whenever no
// display is recorded, "running" otherwise.
statusfiles::PipelineSnapshot::CaptureSnapshot captureSection(const RecorderState& state);

// What ends it while analysis cannot run (analysisAwaits), as a clause that follows "which cannot
// run until ": "the analysis model runs again; Orvalen restarts it by itself". The
// status file carries it while frames waiting for analysis hold capture. None while analysis can run.
std::optional<std::string> analysisCannotRunUntil(const RecorderState& state);

// Why analysis cannot run, for the status file's "unavailable" phase; none while it can or may yet.
std::optional<std::string> analysisUnavailableReason(const RecorderState& state);
// The same where no repair of Python would mend it (the runtime files never came, no model fits):
// the surfaces name it instead of offering the repair. None while a repair may help.
std::optional<std::string> analysisReasonBeyondRepair(const RecorderState& state);

}  // namespace orvalen::status
