// ScreenCapture.portal.adapter.cpp: the desktop's monitors as Qt's Wayland platform knows them.
#include "ScreenCapture.portal.adapter.h"

#include <QGuiApplication>
#include <QScreen>

namespace orvalen::platform {

std::int64_t PortalScreenCapture::desktopMonitorCount() {
    // Another platform (off screen, or XWayland) knows nothing of the compositor's outputs.
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        return -1;
    }
    return static_cast<std::int64_t>(QGuiApplication::screens().size());
}

}  // namespace orvalen::platform
