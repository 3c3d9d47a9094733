// DisplayIdentity.h: the 32-bit DisplayId of a monitor, the same for the same monitor across
// restarts of the recorder: FNV-1a of a key that the display server keeps for it. On X11 the key is
// the RandR monitor's name (its connector, "DP-1"). A screen cast stream's key is its monitor's
// connector where the portal's back end tells it (the same key as X11's for the same connector),
// else the portal's stream id where the portal gives one (version 4: the same for the same monitor
// in every session restored from a token), and only else the monitor's place and size on the
// desktop, which some portals report as 0,0 for every monitor. Pure; any thread.
#pragma once

#include <Capture/ScreenCapture.port.h>

#include <optional>
#include <string>

namespace orvalen::platform {

capture::DisplayId displayIdForKey(const std::string& key);

// The key of a screen cast stream: "<connector>", "portal:<id>" or "portal:<x>,<y>:<width>x<height>".
std::string screenCastStreamKey(const std::optional<std::string>& connector,
                                const std::optional<std::string>& portalStreamId, int xPx, int yPx,
                                int widthPx, int heightPx);

}  // namespace orvalen::platform
