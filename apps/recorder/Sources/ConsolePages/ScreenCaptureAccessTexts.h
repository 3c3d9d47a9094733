// ScreenCaptureAccessTexts.h: what the Trust Console says about screen capture access, in the words
// of the session's capture back end. On X11 access is the desktop's setting ("your desktop's
// settings"); on Wayland the desktop's screen sharing portal asks in a dialog of its own, once, and
// a person who cancelled it is asked again by "Ask Again" or the next start. Pure; any thread.
#pragma once

#include <Capture/CaptureBackend.h>

#include <string_view>

namespace orvalen::console {

struct ScreenCaptureAccessTexts {
    std::string_view healthDetail;       // Health's screen capture row while it needs attention
    std::string_view settingsCardValue;  // Health's "Permissions" card: where access is granted
    std::string_view settingsCardText;
    std::string_view allowRow;     // the onboarding step's first readiness row
    std::string_view relaunchRow;  // its second
    std::string_view askButton;    // its first button
};

const ScreenCaptureAccessTexts& screenCaptureAccessTexts(capture::CaptureBackend backend);

}  // namespace orvalen::console
