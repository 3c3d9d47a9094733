#include "TopMonitor.h"

#include <Lib/TopScreen.h>

#include <OrvalenFoundation/FileContents.h>
#include <OrvalenFoundation/FolderWritability.h>

#include <cstdio>
#include <system_error>
#include <thread>

namespace orvalen::query {

TopMonitor::TopMonitor(std::filesystem::path statusPath, Output output, Sleep sleep, const Clock& clock,
                       Liveness liveness, DiskRoomReader diskRoom)
    : statusPath_(std::move(statusPath)),
      output_(std::move(output)),
      sleep_(std::move(sleep)),
      clock_(clock),
      liveness_(std::move(liveness)),
      diskRoom_(std::move(diskRoom)) {}

bool TopMonitor::showFirstScreen() {
    return readAndDraw(true);
}

void TopMonitor::refresh() {
    sleep_(kRefreshPeriod);
    readAndDraw(false);
}

bool TopMonitor::readAndDraw(bool isFirstRead) {
    const WholeFile file = readWholeFile(statusPath_, statusfiles::PipelineSnapshot::kLongestFile);
    if (file.outcome == WholeFile::Outcome::read) {
        if (const auto snapshot = statusfiles::PipelineSnapshot::decode(file.bytes)) {
            draw(*snapshot);
            return true;
        }
    }
    const bool missing = file.outcome == WholeFile::Outcome::missing;
    if (missing && isFirstRead) {
        std::string lines =
            "No pipeline status found. Is the recorder running?\nExpected: " + statusPath_.string() + "\n";
        if (const std::optional<std::string> why = whyFolderCannotBeWritten(statusPath_.parent_path())) {
            lines += dataFolderProblemLine(statusPath_.parent_path(), *why) + ".\n";
        }
        output_(lines);
        return false;
    }
    std::string problem = statusPath_.string();
    if (missing) {
        problem += " is gone";
    } else if (file.outcome == WholeFile::Outcome::read) {
        problem += " does not hold a pipeline status";
    } else {
        problem += " " + wholeFileProblem(file, statusfiles::PipelineSnapshot::kLongestFile);
    }
    const auto now = clock_.now();
    output_(renderTopProblemScreen(problem, kRefreshPeriod, localTime_.format(now)));
    return true;
}

void TopMonitor::draw(const statusfiles::PipelineSnapshot& snapshot) {
    const std::optional<std::string> folderProblem = whyFolderCannotBeWritten(statusPath_.parent_path());
    if (folderProblem) {
        // Whatever the file says, no recorder can run where it cannot write: every screen says why.
        drawScreen(snapshot, [&](const std::string& screen) {
            output_(withDataFolderProblem(screen, statusPath_.parent_path(), *folderProblem));
        });
        return;
    }
    drawScreen(snapshot, output_);
}

void TopMonitor::drawScreen(const statusfiles::PipelineSnapshot& snapshot, const Output& show) {
    using statusfiles::RecorderLiveness;
    const auto now = clock_.now();
    const RecorderLiveness liveness = liveness_ ? liveness_() : RecorderLiveness::unknown;
    const bool dayOld = now - snapshot.updatedAt >= std::chrono::hours(24);
    const std::string lastUpdate =
        dayOld ? localTime_.formatWithDate(snapshot.updatedAt) : localTime_.format(snapshot.updatedAt);
    if (liveness == RecorderLiveness::stopped) {
        // Its process has ended: what the file holds is the last state of a recorder gone.
        show(renderTopStoppedScreen(snapshot, kRefreshPeriod, now, localTime_.format(now), lastUpdate));
        return;
    }
    if (snapshot.isStaleAt(now)) {
        if (const std::optional<statusfiles::DiskWithoutRoom> disk =
                statusfiles::diskWithoutRoom(statusPath_.parent_path(), diskRoom_)) {
            // No room: the recorder cannot rewrite the file, and records nothing there.
            show(renderTopDiskFullScreen(snapshot, *disk, kRefreshPeriod, now, localTime_.format(now),
                                         lastUpdate));
            return;
        }
        if (liveness == RecorderLiveness::running) {
            // It runs, busy elsewhere (a start that waits for the desktop): its last state, said so.
            show(renderTopScreen(snapshot, kRefreshPeriod, now, localTime_.format(now), lastUpdate));
            return;
        }
        // The recorder no longer writes: what the file holds is no current state.
        show(renderTopStaleScreen(snapshot, kRefreshPeriod, now, localTime_.format(now), lastUpdate));
        return;
    }
    show(renderTopScreen(snapshot, kRefreshPeriod, now, localTime_.format(now)));
}

void runTopCommand(std::FILE* out) {
    // The screen goes out whole and at once: an interrupt ends the process without flushing stdio.
    const auto writeToStandardOutput = [out](const std::string& bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fflush(out);
    };
    const auto sleep = [](std::chrono::seconds period) { std::this_thread::sleep_for(period); };
    const std::filesystem::path statusPath = statusfiles::PipelineSnapshot::statusPath();
    TopMonitor monitor(
        statusPath, writeToStandardOutput, sleep, systemClock(),
        [dataFolder = statusPath.parent_path()] { return statusfiles::recorderLiveness(dataFolder); });
    if (!monitor.showFirstScreen()) {
        return;
    }
    for (;;) {
        monitor.refresh();
    }
}

}  // namespace orvalen::query
