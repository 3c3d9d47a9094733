// ScreenCaptureAccessTexts.cpp: the two sets of texts.
#include <ConsolePages/ScreenCaptureAccessTexts.h>

namespace orvalen::console {
namespace {

constexpr ScreenCaptureAccessTexts kX11{
    "Grant screen capture access in your desktop's settings first. Orvalen cannot capture until access is "
    "allowed.",
    "Your desktop's settings required",
    "Orvalen cannot capture your screen until screen capture access is granted in your desktop's settings. "
    "After you allow access there, return here so Orvalen can detect the change and tell you the next step.",
    "Allow Orvalen in your desktop's settings",
    "Relaunch if Linux requires it",
    "Open Settings",
};

constexpr ScreenCaptureAccessTexts kWayland{
    "Allow screen sharing in the dialog your desktop shows. If you cancelled it, choose Ask Again or "
    "relaunch "
    "Orvalen to see it once more.",
    "Your desktop's dialog required",
    "Orvalen cannot capture your screen until you allow screen sharing in the dialog your desktop shows (its "
    "screen sharing portal). Your desktop remembers the answer, so you are asked once. If you cancelled the "
    "dialog, choose Ask Again on the first-run page or relaunch Orvalen.",
    "Allow screen sharing in your desktop's dialog",
    "Ask again if you cancelled it",
    "Ask Again",
};

}  // namespace

const ScreenCaptureAccessTexts& screenCaptureAccessTexts(capture::CaptureBackend backend) {
    return backend == capture::CaptureBackend::wayland ? kWayland : kX11;
}

}  // namespace orvalen::console
