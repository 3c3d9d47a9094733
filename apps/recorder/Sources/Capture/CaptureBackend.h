// CaptureBackend.h: which way the recorder captures the screen in this session, and why. On
// Wayland a program may see the screen only through the desktop portal (XWayland shows it the X11
// windows alone), so a Wayland session captures through the portal and PipeWire; an X11 session
// keeps capturing from the X server. Chosen once from the session's environment at start-up; the
// start-up logs the choice, and the Trust Console words its texts on screen capture access by it.
// Pure; any thread.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <string>
#include <string_view>

namespace orvalen::capture {

enum class CaptureBackend { x11, wayland };

struct CaptureBackendChoice {
    CaptureBackend backend = CaptureBackend::x11;
    std::string reason;  // what in the environment decided, e.g. "XDG_SESSION_TYPE=wayland"
};

// XDG_SESSION_TYPE says what the login manager started and wins when it names "wayland" or "x11";
// otherwise (unset, "tty", "unspecified": a session started by hand) a non-empty WAYLAND_DISPLAY
// means Wayland; otherwise X11, today's capture, which says itself when there is no X display.
CaptureBackendChoice chooseCaptureBackend(const Environment& environment = processEnvironment());

// "X11 capture" or "Wayland capture": the back end's name in log and status texts.
std::string_view captureBackendName(CaptureBackend backend);

// The start-up's log line: "Capture back end: Wayland capture (XDG_SESSION_TYPE=wayland)".
std::string captureBackendLogLine(const CaptureBackendChoice& choice);

}  // namespace orvalen::capture
