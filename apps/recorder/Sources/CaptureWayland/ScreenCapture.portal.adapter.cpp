// ScreenCapture.portal.adapter.cpp: the desktop's monitors as Qt's Wayland platform knows them.
#include "ScreenCapture.portal.adapter.h"

#include <QGuiApplication>
#include <QScreen>

namespace orvalen::platform {

PortalScreenCapture::~PortalScreenCapture() {
    access_.setOnRemedyChanged(nullptr);
}

void PortalScreenCapture::setOnRemedyChanged(std::function<void()> callback) {
    if (!callback) {
        access_.setOnRemedyChanged(nullptr);
        return;
    }
    // Called on the portal's thread: the callback runs on the main actor.
    access_.setOnRemedyChanged(
        [&mainActor = mainActor_, callback = std::move(callback)] { mainActor.post(callback); });
}

std::optional<std::vector<capture::DisplayInfo>> PortalScreenCapture::desktopMonitors() {
    // Another platform (off screen, or XWayland) knows nothing of the compositor's outputs.
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        return std::nullopt;
    }
    std::vector<capture::DisplayInfo> monitors;
    for (const QScreen* screen : QGuiApplication::screens()) {
        // The output's name as the compositor gives it: its connector ("HDMI-A-1").
        const QRect place = screen->geometry();
        monitors.push_back(
            {0, screen->name().toStdString(), place.x(), place.y(), place.width(), place.height()});
    }
    return monitors;
}

}  // namespace orvalen::platform
