// MonitorsNotRecorded.h: the desktop's monitors that no capture records, as pipeline-status.json
// names them (capture.monitorsNotRecorded: a connector each, "" where the recorder cannot tell which
// one it is) and as every surface words them: the recorder's tray, Health and log, and the query
// tool's `top` and `status`. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvalen::statusfiles {

// "DP-1", "DP-1 and HDMI-A-1", "DP-1, DP-2 and HDMI-A-1": none when the list is empty or a monitor
// in it has no name.
std::optional<std::string> monitorsNotRecordedNames(const std::vector<std::string>& monitors);

// "HDMI-A-1 is not recorded", "DP-1 and DP-2 are not recorded"; where the names are not known,
// "1 monitor is not recorded", "2 monitors are not recorded"; none when the list is empty.
std::optional<std::string> monitorsNotRecordedText(const std::vector<std::string>& monitors);

}  // namespace orvalen::statusfiles
