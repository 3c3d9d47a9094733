// RecorderStartUp.h: the start-up sequence, once per process, on the main actor: one recorder per
// user, then the pipeline status export, the first window where one is wanted, the retired service
// of older installations, the data folders, the query tool, the launcher entry, the database's
// migrations, the asset task (started, not awaited), and then either capture (screen capture
// allowed) or the way to allow it. A second recorder leaves, and so does a recorder whose data
// folder cannot be written (it says why, in the log and in a notice the person closes); every
// other failure that stops the sequence leaves the recorder running with an error status.
//
// The folder, query-tool and migration steps block the main thread, as they are short and the
// recorder has nothing to show before them; the retired service's systemctl run and the pipeline
// start suspend instead. Owns the instance lock (held for the process's life) and whether the
// sequence has ended. Main actor only.
#pragma once

#include <App/Captures/AccessAnswerWatch.h>
#include <App/Surfaces/LifecycleSurfaces.h>
#include <App/LifetimeToken.h>
#include <App/RecorderApplication.port.h>
#include <App/StartUp/RecorderInstanceLock.h>
#include <App/StartUp/StartUpHandOffs.port.h>
#include <Capture/ScreenCapturePermission.port.h>
#include <Foundation/Actor.h>
#include <Foundation/MainActorExecutor.h>
#include <Foundation/ProcessSpawner.port.h>
#include <Foundation/TaskClock.h>

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orvalen::app {

class RecorderStartUp {
public:
    static constexpr std::chrono::duration<double> kPipelineMonitorInterval{2.0};

    // Where the recorder keeps its data and where it runs from.
    struct Places {
        std::filesystem::path dataFolder;  // ~/.orvalen
        std::filesystem::path executable;  // the query tool lies beside it
        std::filesystem::path databasePath;
    };
    // What the sequence works with on the machine; each outlives the start-up.
    struct Machine {
        MainActor& mainActor;
        MainActorExecutor mainExecutor;
        Executor pool;  // where the agents' skill files are refreshed
        TaskClock& clock;
        RecorderApplication& application;
        capture::ScreenCapturePermission& permission;
        ProcessSpawner& processSpawner;
        // Puts the recorder in the desktop's launcher; none: nothing to install.
        std::function<void()> installLauncherEntry;
    };

    RecorderStartUp(Places places, Machine machine, LifecycleSurfaces& surfaces,
                    AccessAnswerWatch& accessWatch, StartUpHandOffs& handOffs)
        : places_(std::move(places)),
          machine_(std::move(machine)),
          surfaces_(surfaces),
          accessWatch_(accessWatch),
          handOffs_(handOffs) {}

    // Starts the sequence on the main actor without waiting for it; once only. Never throws: an
    // uncaught failure is logged.
    void start();
    // Whether the sequence has run to its end or to a step that stops it.
    bool hasFinished() const { return finished_; }

    // The sequence itself; start() runs it.
    asio::awaitable<void> run();

private:
    // Each returns false where the sequence stops.
    bool takeInstanceLock();
    // A data folder that refuses writes (a read-only disk, a folder of another user's) stops the
    // recorder before anything starts: the reason in the log, a notice with it, then the quit.
    static bool isRefusedWrite(int systemError);
    void refuseUnwritableDataFolder(const std::string& why);
    void installQueryTool(status::TrayController& tray);
    bool migrateDatabase();
    asio::awaitable<void> startWithScreenCapture();
    void prepareForMissingScreenCapture(status::TrayController& tray);

    const Places places_;
    Machine machine_;
    LifecycleSurfaces& surfaces_;
    AccessAnswerWatch& accessWatch_;
    StartUpHandOffs& handOffs_;
    std::unique_ptr<RecorderInstanceLock> instanceLock_;  // held for the process's life
    bool finished_ = false;
    LifetimeToken lifetime_;  // last: goes first
};

}  // namespace orvalen::app
