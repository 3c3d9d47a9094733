#include "DesktopSurfaces.h"

#include <CaptureX11/TrayHost.xcb.adapter.h>
#include <Capture/ScreenCapture.port.h>
#include <Foundation/Log.h>
#include <Platform/ApplicationMark.h>
#include <Platform/LoginItem.xdg.adapter.h>
#include <Platform/TrayView.qt.adapter.h>
#include <Platform/ProcessUsageReader.proc.adapter.h>
#include <Platform/StatusIconImage.h>
#include <Platform/TrayHost.dbus.adapter.h>
#include <Status/TrayModel.h>
#include <Status/PipelinePartsReadings.h>
#include <Status/PipelineStatusMonitor.h>

#include <QDBusConnection>
#include <QGuiApplication>

#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

namespace orvalen::app {

namespace {

// Sharp when the 18-point icon is painted at 2 pixels a point and the mark inset into it.
constexpr int kApplicationMarkPixels = 64;

// The tray hosts Qt's icon can live in: a StatusNotifierItem host on the session bus anywhere, and
// the X11 system tray where Qt draws on X11.
std::vector<std::unique_ptr<platform::TrayHost>> desktopTrayHosts() {
    std::vector<std::unique_ptr<platform::TrayHost>> hosts;
    hosts.push_back(std::make_unique<platform::StatusNotifierTrayHost>(QDBusConnection::sessionBus()));
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        try {
            hosts.push_back(std::make_unique<platform::XEmbedTrayHost>());
        } catch (const capture::CaptureError& error) {
            log(std::string("[MenuBarController] ") + error.what());
        }
    }
    return hosts;
}

}  // namespace

RecorderSurfaces makeDesktopSurfaces(ConsoleHost console) {
    RecorderSurfaces surfaces;
    // Shared by the factories below, which the delegate keeps longer than what they make.
    auto processes = std::make_shared<platform::ProcProcessUsageReader>();
    auto loginItem = std::make_shared<platform::XdgAutostartLoginItem>();
    addTrustConsole(surfaces, std::move(console), loginItem);

    surfaces.tray = [processes, loginItem](const SurfaceServices& services) {
        RecorderApplication& application = services.application;
        auto model = std::make_unique<status::TrayModel>(
            status::TrayModel::Dependencies{services.executor, services.clock, services.mainActor, *processes,
                                            *loginItem, [&application] { application.terminate(); }},
            status::detectDeveloperMode(::isatty(STDIN_FILENO) == 1, processEnvironment()));
        // The tray shows the application's mark under the state's badge: a shipped icon, else the
        // mark painted.
        std::optional<QImage> icon = platform::loadApplicationIcon(platform::applicationIconCandidates());
        model->setView(std::make_unique<platform::QtTrayView>(
            *model, icon ? std::move(icon) : platform::paintApplicationMark(kApplicationMarkPixels),
            desktopTrayHosts()));
        return model;
    };
    surfaces.pipelineMonitor = [processes](const SurfaceServices& services) {
        return std::make_unique<status::PipelineStatusMonitor>(
            services.executor, services.clock, services.mainActor, *processes,
            std::make_unique<status::PipelinePartsReadings>(), statusfiles::PipelineSnapshot::statusPath());
    };
    return surfaces;
}

}  // namespace orvalen::app
