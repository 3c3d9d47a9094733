// main.cpp: the recorder's entry point. It answers --version and --help without starting, readies the process
// (termination signals blocked in every thread before any starts, files made owner-only, broken pipes
// ignored), chooses how to capture the screen (the desktop portal in a Wayland session, the X server
// otherwise, which must then be there), and then runs the Qt application with no main window
// and no taskbar entry around the one application delegate, which does everything else.
#include <App/StartUp/DataFolders.h>
#include <App/OrvalenRecorderDelegate.h>
#include <App/RecorderApplication.qt.adapter.h>
#include <App/Surfaces/DesktopSurfaces.h>
#include <App/RecorderCommandLine.h>
#include <App/SelfRestart.h>
#include <App/AnalysisStart/RuntimeSetup.managed.adapter.h>
#include <Foundation/EnvFileLoader.h>
#include <Foundation/Log.h>
#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <Foundation/Subprocess.h>
#include <Capture/CaptureBackend.h>
#include <Platform/HiddenWindowBuffers.h>
#include <Platform/LauncherEntry.h>
#include <Platform/MainActor.qt.adapter.h>
#include <CaptureWayland/ScreenCapture.portal.adapter.h>
#include <CaptureX11/ScreenCapture.xcb.adapter.h>
#include <CaptureWayland/ScreenCapturePermission.portal.adapter.h>
#include <CaptureX11/ScreenCapturePermission.xcb.adapter.h>
#include <CaptureWayland/ScreenCastAccess.h>
#include <Platform/ScreenLockSignals.dbus.adapter.h>
#include <Platform/ScreenParametersSignals.qt.adapter.h>
#include <CaptureX11/ScreenParametersSignals.xcb.adapter.h>
#include <Platform/SleepSignals.dbus.adapter.h>
#include <CaptureWayland/WaylandWindowDecorations.h>
#include <CaptureX11/XDisplay.h>

#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/ResourceFolder.h>

#include <QApplication>
#include <QString>
#include <QDBusConnection>
#include <QObject>
#include <QPointer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The way out when there is no screen to capture: the data folder made private (an older recorder
// may have left it open to others, and this one writes its log there), the settings file (for the
// log's sake), the build line, the reason, and status 1.
[[noreturn]] void exitWithoutScreen(const std::string& reason) {
    try {
        orvalen::app::tightenDataFolder(orvalen::orvalenDataFolder());
    } catch (const orvalen::HomeFolderError&) {
        // No home folder: no data folder either, and the log goes to standard output alone.
    }
    orvalen::releaseLogFile();  // no recorder starts: these lines say why, in the log as well
    orvalen::loadEnvFile("~/.orvalen/.env");
    orvalen::app::OrvalenRecorderDelegate::logBuild();
    orvalen::log("[orvalen-recorder] Cannot capture the screen: " + reason);
    orvalen::waitForLogWrites();
    std::fflush(stdout);
    std::_Exit(1);
}

QtMessageHandler previousQtMessageHandler = nullptr;

// Installed only while the application object is made. Qt's platform set-up ends the process with
// qFatal (SIGABRT) when it cannot connect to the display, which happens when the X server resets
// between the display check and that set-up; the recorder says so in its own words instead. Other
// messages go where they went before.
void handleQtMessageDuringStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const QString firstLine = message.section(QLatin1Char('\n'), 0, 0);
        exitWithoutScreen("the display could not be opened by the application (" + firstLine.toStdString() +
                          ")");
    }
    if (previousQtMessageHandler != nullptr) {
        previousQtMessageHandler(type, context, message);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvalen;
    if (const auto text =
            app::recorderInformationRequested(std::vector<std::string>(argv + 1, argv + argc))) {
        std::fputs(text->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // The environment as the recorder was started, before ~/.orvalen/.env adds to it: a restart of
    // its own starts the next recorder from it, so that .env is read afresh. A restart that kept
    // the user's pause says so here, once.
    std::vector<std::string> startEnvironment = currentEnvironmentEntries();
    // The log file is the recorder's that holds the instance lock: until the start-up knows whether
    // that is this one, lines reach standard output only.
    holdLogFile();
    const bool startsPaused = app::SelfRestart::takeRestartPaused();
    // Before any thread starts, so that every thread inherits the mask and only the signal
    // descriptor on the main thread ever sees them.
    app::blockTerminationSignals();
    // Everything the recorder writes is the user's alone: the database, frames, logs and status files
    // (0600) and their folders (0700), whatever the session's umask. Its children inherit it.
    ::umask(077);
    // A broken pipe to a child must not end the recorder.
    std::signal(SIGPIPE, SIG_IGN);

    const capture::CaptureBackendChoice backend = capture::chooseCaptureBackend();
    const bool onWayland = backend.backend == capture::CaptureBackend::wayland;
    if (!onWayland) {
        if (auto reason = platform::xDisplayUnavailableReason()) {
            exitWithoutScreen(*reason);
        }
    }

    std::filesystem::path dataFolder;
    try {
        dataFolder = orvalenDataFolder();
    } catch (const HomeFolderError& error) {
        log(std::string("[orvalen-recorder] Cannot find the data folder: ") + error.what());
        return 1;
    }

    const bool compositorDecorates = onWayland && platform::leaveWindowDecorationsToTheCompositor();
    previousQtMessageHandler = qInstallMessageHandler(handleQtMessageDuringStart);
    QApplication application(argc, argv);
    qInstallMessageHandler(previousQtMessageHandler);
    // The recorder lives in the tray: closing the Trust Console's window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::HiddenWindowBuffers::installOnApplication();
    QObject mainThreadContext;
    platform::QtMainActor mainActor(&mainThreadContext);
    app::QtRecorderApplication recorderApplication;
    log("[orvalen-recorder] " + capture::captureBackendLogLine(backend));
    if (compositorDecorates) {
        log("[orvalen-recorder] The compositor draws the windows' decorations: Qt's Wayland platform draws "
            "none, "
            "and loads no EGL");
    }
    // On Wayland the screen cast, its restore token and the person's answer are shared by the
    // permission and the capture; made only there, since it needs the session bus.
    std::unique_ptr<platform::ScreenCastAccess> screenCast;
    std::unique_ptr<capture::ScreenCapturePermission> screenCapturePermissionHolder;
    if (onWayland) {
        screenCast = std::make_unique<platform::ScreenCastAccess>(
            std::make_unique<platform::ScreenCastPortal>(QDBusConnection::sessionBus()),
            platform::ScreenCastRestoreToken::inDataFolder(dataFolder));
        screenCapturePermissionHolder =
            std::make_unique<platform::PortalScreenCapturePermission>(*screenCast, mainActor);
    } else {
        screenCapturePermissionHolder = std::make_unique<platform::XcbScreenCapturePermission>();
    }
    capture::ScreenCapturePermission& screenCapturePermission = *screenCapturePermissionHolder;
    // Lock and sleep from the desktop's buses; either works without the other, and without a bus
    // the recorder simply does not hear of them.
    QDBusConnection systemBus = QDBusConnection::systemBus();
    const QString loginSession = platform::DBusScreenLockSignals::findLogindSessionPath(systemBus);
    platform::DBusScreenLockSignals screenLockSignals(QDBusConnection::sessionBus(), systemBus, loginSession);
    platform::DBusSleepSignals sleepSignals(systemBus);

    app::RecorderLaunch launch;
    launch.dataFolder = dataFolder;
    launch.executable = executablePath();
    launch.arguments.assign(argv + 1, argv + argc);
    app::SelfRestart selfRestart(launch.executable, launch.arguments, std::move(startEnvironment));
    launch.selfRestart = &selfRestart;
    launch.startsPaused = startsPaused;
    app::RecorderSurfaces surfaces =
        app::makeDesktopSurfaces({recorderApplication, mainActor, screenCapturePermission, launch.executable,
                                  launch.arguments, backend.backend, &selfRestart});

    // Never destroyed: the process ends right after the delegate's shutdown, so nothing can keep
    // it alive past that bound (a store still closing, a pool thread in a long call).
    app::RecorderPlatform recorderPlatform{
        mainActor,
        recorderApplication,
        screenCapturePermission,
        posixProcessSpawner(),
        screenLockSignals,
        sleepSignals,
        [access = screenCast.get(), &mainActor]() -> std::unique_ptr<capture::ScreenCapture> {
            if (access != nullptr) {
                return std::make_unique<platform::PortalScreenCapture>(*access, mainActor);
            }
            return std::make_unique<platform::XcbScreenCapture>();
        },
        [access = screenCast.get(), &mainActor](
            const app::SurfaceServices& services) -> std::unique_ptr<capture::ScreenParametersSignals> {
            if (access != nullptr) {
                auto signals = std::make_unique<platform::QtScreenParametersSignals>();
                // Streams back after an outage, or other monitors chosen: the displays changed.
                access->setOnStreamsChanged([&mainActor, watched = QPointer(signals.get())] {
                    mainActor.post([watched] {
                        if (watched) {
                            watched->noticeChange();
                        }
                    });
                });
                return signals;
            }
            return std::make_unique<platform::XcbScreenParametersSignals>("", services.executor,
                                                                          services.clock, services.mainActor);
        },
        [](const app::SurfaceServices& services) {
            return std::make_unique<app::ManagedRuntimeSetup>(services.executor, posixProcessSpawner(),
                                                              services.clock);
        },
        [executable = launch.executable] {
            const platform::LauncherEntryOutcome outcome = platform::installLauncherEntry(executable);
            if (outcome.kind == platform::LauncherEntryOutcome::Kind::installed) {
                log("[orvalen-recorder] Launcher entry installed: " + outcome.entryPath.string());
            } else if (outcome.kind == platform::LauncherEntryOutcome::Kind::failed) {
                log("[orvalen-recorder] Cannot install the launcher entry: " + outcome.reason);
            }
        },
        ::isatty(STDIN_FILENO) == 1,
        nullptr,  // the system's clock
    };
    auto* delegate =
        new app::OrvalenRecorderDelegate(std::move(recorderPlatform), std::move(surfaces), std::move(launch));
    delegate->start();
    // 0 after a quit; 1 when the recorder could not run (its data folder cannot be written).
    const int status = QApplication::exec();
    delegate->quit();
    waitForLogWrites();
    std::fflush(stdout);
    std::_Exit(status);
}
