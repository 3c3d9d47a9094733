// XDisplay.h: whether an X server can be reached. Capture needs one; a Wayland session without
// X access, or no display at all, is reported to the user as a reason instead of a crash.
#pragma once

#include <optional>
#include <string>

namespace orvalen::platform {

// nullopt when the X server named by DISPLAY accepts a connection; otherwise why it did not.
std::optional<std::string> xDisplayUnavailableReason();

}  // namespace orvalen::platform
