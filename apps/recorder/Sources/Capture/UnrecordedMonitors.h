// UnrecordedMonitors.h: which monitors of the desktop no capture records. A screen cast records the
// monitors the person chose in the desktop's dialog (the wlroots back end one at a time), so a
// monitor connected later, or one not chosen, is left out; every surface names it by its connector
// ("HDMI-A-1") so that the person knows which one to choose. Pure; any thread.
#pragma once

#include <Capture/ScreenCapture.port.h>

#include <string>
#include <vector>

namespace orvalen::capture {

// One entry per monitor of `desktop` that `recorded` leaves out, in the desktop's order: its name,
// or "" where the monitors cannot be told apart. A recorded display is the desktop's monitor of
// the same name (the screen cast's key is the connector where the portal's back end tells it),
// else of the same place and size. As many entries as the desktop has monitors more than are
// recorded; none when it has no more.
std::vector<std::string> unrecordedMonitors(const std::vector<DisplayInfo>& desktop,
                                            const std::vector<DisplayInfo>& recorded);

}  // namespace orvalen::capture
