// TopScreen.h: one screen of the live pipeline monitor, drawn from one decoded PipelineSnapshot. A
// pure function of the snapshot, the clock and the local time text, so tests compare bytes.
#pragma once

#include <OrvalenStatusFiles/DataFolderDiskRoom.h>
#include <OrvalenStatusFiles/PipelineSnapshot.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::query {

// What brings a monitor that is not recorded in, after its name ("HDMI-A-1 is not recorded: ...").
inline constexpr std::string_view kChooseMonitorsAgain =
    "choose the monitors again in Orvalen (tray or Health)";

// Erase the whole screen, then the cursor to the top-left corner.
inline constexpr std::string_view kClearScreen = "\x1B[2J\x1B[0;0H";

// The screen's bytes, starting with kClearScreen. `now` dates the "for" durations; `localTime` is
// the header's clock text (LocalShortTimeFormatter). With `notUpdatedSince` (the last update's time,
// as the header writes times), the recorder runs but has not rewritten the file lately: a line under
// the header says so, and the rest is its last state.
std::string renderTopScreen(const statusfiles::PipelineSnapshot& snapshot, std::chrono::seconds refreshPeriod,
                            std::chrono::system_clock::time_point now, const std::string& localTime,
                            const std::optional<std::string>& notUpdatedSince = std::nullopt);

// The screen drawn instead when the status file cannot be read: the header, then
// "  Cannot read the pipeline status: <problem>" and the way out.
std::string renderTopProblemScreen(const std::string& problem, std::chrono::seconds refreshPeriod,
                                   const std::string& localTime);

// The screen drawn instead of a snapshot that is stale at `now` (PipelineSnapshot::isStaleAt): the
// recorder has stopped, or stopped updating, so the last state it wrote is no current one. The
// header, then "  Recorder:  not running or not updating" and, under it, the last update's time
// (`lastUpdate`, as the header writes times) and its age ("6 min ago"), and the way out.
std::string renderTopStaleScreen(const statusfiles::PipelineSnapshot& snapshot,
                                 std::chrono::seconds refreshPeriod,
                                 std::chrono::system_clock::time_point now, const std::string& localTime,
                                 const std::string& lastUpdate);

// The screen drawn instead of a snapshot the recorder has not rewritten lately while the data
// folder's disk has no room (`disk`): the recorder cannot rewrite it there, so its last state is no
// current one. The header, "  Recorder:  cannot rewrite its status file: the disk of ~/.orvalen is
// full" with the last update's time and age, then capture paused for the full disk with its figures,
// as the recorder would have written it, and the way out.
std::string renderTopDiskFullScreen(const statusfiles::PipelineSnapshot& snapshot,
                                    const statusfiles::DiskWithoutRoom& disk,
                                    std::chrono::seconds refreshPeriod,
                                    std::chrono::system_clock::time_point now, const std::string& localTime,
                                    const std::string& lastUpdate);

// The screen drawn when the recorder's process has ended: the header, then "  Recorder:  not
// running" with the last update's time and age, and the way out.
std::string renderTopStoppedScreen(const statusfiles::PipelineSnapshot& snapshot,
                                   std::chrono::seconds refreshPeriod,
                                   std::chrono::system_clock::time_point now, const std::string& localTime,
                                   const std::string& lastUpdate);

// `screen` (one of the above) with the line that says the data folder cannot be written (`why`: the
// system's words), under its header: no recorder can run there.
std::string withDataFolderProblem(const std::string& screen, const std::filesystem::path& folder,
                                  const std::string& why);
// That line's text, as the not-found lines end with it too.
std::string dataFolderProblemLine(const std::filesystem::path& folder, const std::string& why);

// An age in whole seconds, minutes, hours or days, the largest that fits: "45 s", "6 min", "2 h",
// "3 days".
std::string ageText(std::chrono::system_clock::duration age);

}  // namespace orvalen::query
