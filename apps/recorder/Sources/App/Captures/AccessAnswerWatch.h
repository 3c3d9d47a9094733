// AccessAnswerWatch.h: what the person did with the desktop's screen-capture dialog while access is
// missing. Where the desktop asks in a dialog of its own (the Wayland portal) the answer comes on the
// dialog's own thread, so it is looked at: once whenever the recorder asks for access or checks it
// again, and every 2 seconds while the dialog is up, so that every surface says whether the dialog is
// still up or was cancelled (RecorderFacts::Access). X11 has no dialog: access stays missing.
//
// Owns the watching task. Main actor only.
#pragma once

#include <App/LifetimeToken.h>
#include <App/MainActorTask.h>
#include <App/Surfaces/RecorderStatusMirror.h>
#include <Capture/ScreenCapturePermission.port.h>
#include <Foundation/MainActorExecutor.h>
#include <Foundation/TaskClock.h>

#include <chrono>
#include <optional>

namespace orvalen::app {

class AccessAnswerWatch {
public:
    static constexpr std::chrono::seconds kInterval{2};

    // Each outlives the watch.
    AccessAnswerWatch(capture::ScreenCapturePermission& permission, RecorderStatusMirror& mirror,
                      MainActorExecutor executor, TaskClock& clock)
        : permission_(permission), mirror_(mirror), executor_(executor), clock_(clock) {}

    // The answer as the dialog says it now, unless access is granted or was never asked for.
    void noteAnswer();
    // noteAnswer(), then, while the dialog is up, again every kInterval (one watch at a time).
    void watch();
    bool isWatching() const { return task_.has_value(); }
    // At quit: the watch ends at its next wait.
    void cancel();

private:
    asio::awaitable<void> watchWhileAsking();

    capture::ScreenCapturePermission& permission_;
    RecorderStatusMirror& mirror_;
    MainActorExecutor executor_;
    TaskClock& clock_;
    std::optional<MainActorTask> task_;
    LifetimeToken lifetime_;  // last: goes first
};

}  // namespace orvalen::app
