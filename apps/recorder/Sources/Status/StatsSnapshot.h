// StatsSnapshot.h: the tray's statistics, counted every 5 seconds while the pipeline runs and
// handed to the Trust Console's view model, which shows them as its telemetry texts. Plain values.
//
// A count that is not known (the frame store failed to answer) is -1; the console shows it as "—".
// Memory is in gigabytes of 2^30 bytes, unrounded; the bridge's processor use is percent of one
// core and may exceed 100. A bridge that is not running reports 0 for both.
#pragma once

#include <Setup/CLIInstaller.h>

#include <cstdint>
#include <optional>
#include <string>

namespace orvalen::status {

struct StatsSnapshot {
    std::int64_t displayCount = -1;
    std::int64_t totalFrames = -1;
    std::int64_t analyzedFrames = -1;
    std::int64_t pendingFrames = -1;
    double totalRAMGB = 0;  // recorder + bridge
    double recorderRAMGB = 0;
    double bridgeRAMGB = 0;
    double bridgeCPUPercent = 0;
    std::string pythonStatusText;  // the menu's Python row: "Python: ready", "Python: —"
    std::optional<setup::CLISyncStatus> cliSyncStatus;

    friend bool operator==(const StatsSnapshot&, const StatsSnapshot&) = default;
};

}  // namespace orvalen::status
