// ScreenParametersSignals.xcb.adapter.h: display changes from X11 RandR. On a connection of its own
// it selects, on the root window, the screen-change notification (size, rotation) and the CRTC and
// output change notifications (a display connected, disconnected, switched on or off, moved or
// given a new mode). Output property changes are left out: a backlight level is one, and it is no
// display change. A monitor that a client only declares (RRSetMonitor, RRDeleteMonitor, as when a
// wide screen is split in two) comes with no event at all from the X server; it is seen with the
// next change that does.
//
// Events are read on the Qt main thread when the connection's socket turns readable. A desktop
// reconfiguring its outputs sends a burst of them within a fraction of a second, so the handler is
// called once, on the main actor, when no change has come for kSettleTime. That wait runs on the
// given TaskClock (tests move time by hand). If the X server goes away, the adapter stops listening
// and says so once in the log. Main thread only.
#pragma once

#include <Capture/MainActorTimer.h>
#include <Capture/ScreenParametersSignals.port.h>
#include <Foundation/Actor.h>
#include <Foundation/MainActor.port.h>
#include <Foundation/TaskClock.h>

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
struct xcb_connection_t;

namespace orvalen::platform {

class XcbScreenParametersSignals final : public QObject, public capture::ScreenParametersSignals {
    Q_OBJECT
public:
    // How long the displays must stay unchanged before a burst of changes is handed on.
    static constexpr std::chrono::milliseconds kSettleTime{500};

    // displayName: an X display such as ":0"; empty means $DISPLAY. `executor`, `clock` and
    // `mainActor` run the settle wait (see MainActorTimer) and must outlive the adapter. Throws
    // capture::CaptureError when the X server cannot be reached or lacks RandR.
    XcbScreenParametersSignals(const std::string& displayName, Executor executor, TaskClock& clock,
                               MainActor& mainActor, QObject* parent = nullptr);
    ~XcbScreenParametersSignals() override;

    void setHandler(std::function<void()> handler) override;

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const;
    };

    void onReadable();
    // Takes every event libxcb has read or can read now; true when one of them is a display change.
    bool drainEvents();
    // The settle time has passed: collect what the server has sent by now into this same
    // notification, then hand it on.
    void onSettled();
    // Stops listening for good once the connection has failed; true when it has.
    bool stopIfConnectionLost();

    std::unique_ptr<xcb_connection_t, Disconnect> connection_;  // first member: destroyed last
    std::uint8_t randrEventBase_ = 0;
    QSocketNotifier* notifier_ = nullptr;  // a child of this object
    capture::MainActorTimer settleTimer_;  // runs from the first change of a burst to its delivery
    std::function<void()> handler_;
};

}  // namespace orvalen::platform
