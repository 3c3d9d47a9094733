// TopMonitor.h: the `top` command, a live screen of the recorder's pipeline. Reads the status file,
// draws one screen, then every 2 seconds reads and draws again, until the process is interrupted.
// Whether the recorder runs is read from its lock file's process id at every refresh: a recorder
// that has ended is shown as not running at the next refresh, and one that runs is never shown as
// stopped, even while its status file is not rewritten (a start that waits for the desktop). Where
// the lock file names no process (an older recorder), a file that has not been rewritten for
// PipelineSnapshot::kStaleAfter is shown as what it is: the recorder is not running or not
// updating, with the time of its last update.
// A file not rewritten for that long while the data folder's disk has no room (DataFolderDiskRoom.h)
// is one the recorder cannot rewrite there: the screen says so and shows capture paused for the full
// disk, never the file's last state. A data folder the recorder cannot write (a read-only disk) is
// said under the header of every screen, and after the not-found lines. It installs no signal handler and
// never changes the terminal's mode: Ctrl+C ends the process by the default action and leaves the last screen
// standing. Reads nothing but the status file and writes nothing but standard output. One thread.
#pragma once

#include <OrvalenFoundation/Clock.h>
#include <OrvalenFoundation/FreeDiskSpace.h>
#include <OrvalenStatusFiles/PipelineSnapshot.h>
#include <OrvalenStatusFiles/RecorderLiveness.h>
#include <OrvalenTime/LocalShortTimeFormatter.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvalen::query {

class TopMonitor {
public:
    using Output = std::function<void(const std::string& bytes)>;
    using Sleep = std::function<void(std::chrono::seconds)>;
    using Liveness = std::function<statusfiles::RecorderLiveness()>;

    static constexpr std::chrono::seconds kRefreshPeriod{2};

    // `output` receives each screen whole; `sleep` waits between reads; `diskRoom` reads the room
    // of the data folder's disk. Tests pass their own.
    TopMonitor(std::filesystem::path statusPath, Output output, Sleep sleep,
               const Clock& clock = systemClock(), Liveness liveness = {},
               DiskRoomReader diskRoom = diskRoomOf);

    // The first read: draws the first screen and returns true, or, when there is no status file,
    // prints the two not-found lines and returns false. A file that is there but cannot be read or
    // decoded gets a screen saying so, and the monitor goes on: the recorder may mend it.
    bool showFirstScreen();
    // One later cycle: waits, reads, and draws the snapshot, or a screen saying what could not be read.
    void refresh();

private:
    // Draws what the file holds now; false only when there is no file.
    bool readAndDraw(bool isFirstRead);
    void draw(const statusfiles::PipelineSnapshot& snapshot);
    // The screen for `snapshot`, given to `show` (the monitor's output, or one that adds a line).
    void drawScreen(const statusfiles::PipelineSnapshot& snapshot, const Output& show);

    std::filesystem::path statusPath_;
    Output output_;
    Sleep sleep_;
    const Clock& clock_;
    Liveness liveness_;  // none: unknown, the file's age alone decides
    DiskRoomReader diskRoom_;
    LocalShortTimeFormatter localTime_;
};

// The command as the command line runs it: ~/.orvalen/pipeline-status.json on `out` (standard
// output) with real 2-second waits. Returns only when the first read fails.
void runTopCommand(std::FILE* out);

}  // namespace orvalen::query
