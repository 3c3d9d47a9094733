// IdleTime.dbus.adapter.h: the user's idle time on Wayland, where no client may watch the input of
// others, from what the desktop offers over D-Bus. Asked in this order at every read, the first
// that answers counting:
//   1. GNOME's idle monitor (org.gnome.Mutter.IdleMonitor GetIdletime, milliseconds);
//   2. the desktop's screensaver (org.freedesktop.ScreenSaver GetSessionIdleTime; KDE answers it on
//      X11 only). Its unit differs between desktops (the draft says seconds, KDE gives milliseconds),
//      so it is read as milliseconds: a desktop that means seconds then reads as nearly present,
//      never as away;
//   3. logind's IdleHint of this session, which the desktop's idle daemon sets after its own delay
//      (swayidle's "idlehint"): while set, the time since IdleSinceHintMonotonic, while clear 0.
//      That undercounts by the daemon's delay, which again errs towards present.
// With none of them the idle time is unknown and reads as 0: the user counts as present, the answer
// that never lets the energy policy treat a person at work as away. Each change of the source that
// answers is logged once.
//
// Called on the energy policy's strand, off the Qt thread: every call blocks at most kCallTimeout and
// never asks the bus to start a service that is not running.
#pragma once

#include <Capture/EnergySources.port.h>

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace orvalen::platform {

class DBusIdleTime final : public capture::IdleTime {
public:
    static constexpr std::chrono::milliseconds kCallTimeout{1000};
    using MonotonicNow = std::function<std::chrono::microseconds()>;

    // logindSessionPath: this login session's object path; none: looked up at the first read;
    // empty: logind is not asked. monotonicNow: CLOCK_MONOTONIC, which logind's monotonic hint uses.
    DBusIdleTime(QDBusConnection sessionBus, QDBusConnection systemBus,
                 std::optional<QString> logindSessionPath = std::nullopt, MonotonicNow monotonicNow = {});

    double secondsSinceLastInput() override;

private:
    enum class Source { none, mutterIdleMonitor, screenSaver, logindIdleHint };

    std::optional<double> askMutterIdleMonitor();
    std::optional<double> askScreenSaver();
    std::optional<double> askLogind();
    void noteSource(Source source);

    QDBusConnection sessionBus_;
    QDBusConnection systemBus_;
    std::optional<QString> logindSessionPath_;
    MonotonicNow monotonicNow_;
    std::optional<Source> lastSource_;  // none until the first read
};

}  // namespace orvalen::platform
