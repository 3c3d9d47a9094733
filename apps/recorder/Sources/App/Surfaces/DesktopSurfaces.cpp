#include "DesktopSurfaces.h"

#include <Platform/ApplicationMark.h>
#include <Platform/LoginItem.xdg.adapter.h>
#include <Platform/MenuBarView.qt.adapter.h>
#include <Platform/ProcessUsageReader.proc.adapter.h>
#include <Platform/StatusIconImage.h>
#include <Status/MenuBarModel.h>
#include <Status/PipelinePartsReadings.h>
#include <Status/PipelineStatusMonitor.h>

#include <QSystemTrayIcon>

#include <unistd.h>

#include <memory>
#include <utility>

namespace orvalen::app {

namespace {

// Sharp when the 18-point icon is painted at 2 pixels a point and the mark inset into it.
constexpr int kApplicationMarkPixels = 64;

}  // namespace

RecorderSurfaces makeDesktopSurfaces(ConsoleHost console) {
    RecorderSurfaces surfaces;
    // Shared by the factories below, which the delegate keeps longer than what they make.
    auto processes = std::make_shared<platform::ProcProcessUsageReader>();
    auto loginItem = std::make_shared<platform::XdgAutostartLoginItem>();
    addTrustConsole(surfaces, std::move(console), loginItem);

    surfaces.menuBar = [processes, loginItem](const SurfaceServices& services) {
        RecorderApplication& application = services.application;
        auto model = std::make_unique<status::MenuBarModel>(
            status::MenuBarModel::Dependencies{services.executor, services.clock, services.mainActor,
                                               *processes, *loginItem,
                                               [&application] { application.terminate(); }},
            status::detectDeveloperMode(::isatty(STDIN_FILENO) == 1, processEnvironment()));
        // The tray shows the application's mark under the state's badge: a shipped icon, else the
        // mark painted.
        std::optional<QImage> icon = platform::loadApplicationIcon(platform::applicationIconCandidates());
        model->setView(std::make_unique<platform::TrayMenuBarView>(
            *model, icon ? std::move(icon) : platform::paintApplicationMark(kApplicationMarkPixels),
            QSystemTrayIcon::isSystemTrayAvailable()));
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
