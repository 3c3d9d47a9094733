// ScreenLockSignals.dbus.adapter.h: screen lock and unlock from D-Bus, X11 and Wayland alike. Several
// sources, because desktops differ in which they use: the session bus's screensaver ActiveChanged(bool)
// (interfaces org.freedesktop.ScreenSaver and org.gnome.ScreenSaver, from any sender), and, for this
// login session on the system bus, logind's LockedHint property (which GNOME's and KDE's lockers set;
// read once at start and followed through PropertiesChanged). Not logind's Lock and Unlock signals:
// they ask a locker to lock or unlock, they do not say that it did, and a locker unlocked by its own
// password sends no Unlock, so a `loginctl lock-session` would leave every capture paused for good.
//
// The sources often report one lock together (GNOME: the screensaver signal and the hint), so only a
// change of state is passed on: one lock, one event. A screen locked when the handler is set (the
// hint said so at start, or the pipeline was rebuilt while locked) is reported to that handler in a
// later turn. While no source has said anything the state is unknown, and nothing is reported.
//
// Lives on the Qt main thread, where QtDBus delivers its signals and replies, so events reach the
// handler on the main actor.
#pragma once

#include <Capture/ScreenLockSignals.port.h>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace orvalen::platform {

class DBusScreenLockSignals final : public QObject, public capture::ScreenLockSignals {
    Q_OBJECT
public:
    // logindSessionPath: the object path of this login session; empty leaves logind unwatched. Asks
    // logind for the session's LockedHint without waiting for the answer.
    DBusScreenLockSignals(QDBusConnection sessionBus, QDBusConnection systemBus,
                          const QString& logindSessionPath, QObject* parent = nullptr);
    ~DBusScreenLockSignals() override;

    // This process's logind session ("auto", then by process id), or empty when logind does not know
    // one (no logind, or a process outside any session).
    static QString findLogindSessionPath(QDBusConnection systemBus);

    void setHandler(std::function<void(capture::ScreenLockEvent)> handler) override;

private Q_SLOTS:
    void onScreenSaverActiveChanged(bool active);
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList& invalidated);

private:
    void askLockedHint();
    void deliver(capture::ScreenLockEvent event);

    QDBusConnection sessionBus_;
    QDBusConnection systemBus_;
    QString logindSessionPath_;
    std::function<void(capture::ScreenLockEvent)> handler_;
    std::optional<capture::ScreenLockEvent> state_;  // the last event any source gave; none: unknown
    bool lockedHintChanged_ = false;                 // a change came before the answer to our question
};

}  // namespace orvalen::platform
