// TopScreen.h: one screen of the live pipeline monitor, drawn from one decoded PipelineSnapshot. A
// pure function of the snapshot, the clock and the local time text, so tests compare bytes.
#pragma once

#include <OrvalenStatusFiles/PipelineSnapshot.h>

#include <chrono>
#include <string>

namespace orvalen::query {

// Erase the whole screen, then the cursor to the top-left corner.
inline constexpr std::string_view kClearScreen = "\x1B[2J\x1B[0;0H";

// The screen's bytes, starting with kClearScreen. `now` dates the "for" durations; `localTime` is
// the header's clock text (LocalShortTimeFormatter).
std::string renderTopScreen(const statusfiles::PipelineSnapshot& snapshot, std::chrono::seconds refreshPeriod,
                            std::chrono::system_clock::time_point now, const std::string& localTime);

// The screen drawn instead when the status file cannot be read: the header, then
// "  Cannot read the pipeline status: <problem>" and the way out.
std::string renderTopProblemScreen(const std::string& problem, std::chrono::seconds refreshPeriod,
                                   const std::string& localTime);

}  // namespace orvalen::query
