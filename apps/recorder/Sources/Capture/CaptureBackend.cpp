// CaptureBackend.cpp: the session's capture back end from XDG_SESSION_TYPE and WAYLAND_DISPLAY.
#include <Capture/CaptureBackend.h>

#include <optional>

namespace orvalen::capture {

CaptureBackendChoice chooseCaptureBackend(const Environment& environment) {
    const std::optional<std::string> sessionType = environment.get("XDG_SESSION_TYPE");
    if (sessionType == "wayland") {
        return {CaptureBackend::wayland, "XDG_SESSION_TYPE=wayland"};
    }
    if (sessionType == "x11") {
        return {CaptureBackend::x11, "XDG_SESSION_TYPE=x11"};
    }
    const std::optional<std::string> waylandDisplay = environment.get("WAYLAND_DISPLAY");
    if (waylandDisplay && !waylandDisplay->empty()) {
        return {CaptureBackend::wayland, "WAYLAND_DISPLAY=" + *waylandDisplay};
    }
    return {CaptureBackend::x11, sessionType && !sessionType->empty()
                                     ? "XDG_SESSION_TYPE=" + *sessionType + " and no WAYLAND_DISPLAY"
                                     : "no Wayland session in the environment"};
}

std::string_view captureBackendName(CaptureBackend backend) {
    switch (backend) {
        case CaptureBackend::wayland:
            return "Wayland capture";
        case CaptureBackend::x11:
            break;
    }
    return "X11 capture";
}

std::string captureBackendLogLine(const CaptureBackendChoice& choice) {
    return "Capture back end: " + std::string(captureBackendName(choice.backend)) + " (" + choice.reason +
           ")";
}

}  // namespace orvalen::capture
