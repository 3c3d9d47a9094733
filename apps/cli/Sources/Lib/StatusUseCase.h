// StatusUseCase.h: gathers StatusData for the status and support-context commands by looking at the
// recorder from outside: the database file's size and age, the pipeline counters, the diagnosis, the
// bridge failure report and the tails of the three logs. Writes nothing; every failure is absorbed
// into the value (an absent metric, an error text, a healthy bridge). One thread.
#pragma once

#include <Lib/OperationalStatusQuery.port.h>
#include <Lib/StatusData.h>
#include <Lib/TailLog.port.h>

#include <OrvalenFoundation/FreeDiskSpace.h>
#include <OrvalenStatusFiles/PipelineSnapshot.h>
#include <OrvalenStatusFiles/RecorderLiveness.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::query {

struct Diagnosis {
    std::optional<std::string> code;
    std::optional<std::string> message;
};

// What the diagnosis hears of the recorder beside the database's figures.
struct DiagnosisContext {
    // Whether the bridge ever wrote a log or a failure report. Without one, "BRIDGE_DEAD" says the
    // bridge never ran instead of guessing at a crash.
    bool bridgeHasStarted = true;
    // The running recorder's capture section, when it is known: a pause it names comes before every
    // guess from the figures, also before the first frame.
    std::optional<statusfiles::PipelineSnapshot::CaptureSnapshot> capture = {};
    // Whether the recorder runs (its lock file, or a status file no longer rewritten): a recorder
    // that has ended captures and analyses nothing, whatever its last minutes' figures say. Unknown
    // (an older recorder): the figures decide.
    statusfiles::RecorderLiveness recorder = statusfiles::RecorderLiveness::unknown;
    // Why the data folder (`dataFolder`) cannot be written, when it cannot: no recorder can record
    // there, and that comes first.
    std::optional<std::string> dataFolderProblem = {};
    std::filesystem::path dataFolder = {};
    // The capture section above is not the recorder's but the tool's own: the status file was not
    // rewritten while the data folder's disk has no room, which the diagnosis says.
    bool statusFileNotRewritten = false;
};

// Where the use case looks. fromHome() gives the recorder's real places under a home folder.
struct StatusLocations {
    std::filesystem::path database;
    std::filesystem::path pipelineStatus;  // the recorder's pipeline-status.json
    std::filesystem::path bridgeFailureReport;
    std::filesystem::path recorderLog;
    std::filesystem::path bridgeLog;
    std::filesystem::path bridgeStandardOutputLog;
    // Where the recorder's process is looked up by the id in its lock file (beside the database).
    std::filesystem::path proc = "/proc";
    // How the room of the data folder's disk is read.
    DiskRoomReader diskRoom = diskRoomOf;

    static StatusLocations fromHome(const std::filesystem::path& home);
};

class StatusUseCase {
public:
    // Either collaborator may be null; its fields of StatusData then stay absent. Both must outlive
    // the use case. `now` (seconds since 1970) dates the database file's age.
    StatusUseCase(OperationalStatusQueryPort* operationalQuery, TailLogPort* tailLogPort,
                  StatusLocations locations, double now);

    StatusData execute();

    static Diagnosis computeDiagnosis(const std::optional<OperationalMetrics>& metrics,
                                      const DiagnosisContext& context = {});

    static constexpr int kTailLineCount = 20;
    // The database counts as recently written below this age. Only when neither the recorder's lock
    // file (its process id) nor a pipeline status file says whether it runs.
    static constexpr double kActiveWithinSeconds = 60.0;

private:
    OperationalStatusQueryPort* operationalQuery_;
    TailLogPort* tailLogPort_;
    StatusLocations locations_;
    double now_;
};

}  // namespace orvalen::query
