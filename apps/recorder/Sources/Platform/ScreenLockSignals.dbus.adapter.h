// ScreenLockSignals.dbus.adapter.h: screen lock and unlock from D-Bus. Two sources, because desktops
// differ in which one they use: the session bus's screensaver ActiveChanged(bool) (interfaces
// org.freedesktop.ScreenSaver and org.gnome.ScreenSaver, from any sender) and logind's Lock and
// Unlock signals for this login session on the system bus. Lives on the Qt main thread, where QtDBus
// delivers its signals, so events reach the handler on the main actor.
#pragma once

#include <Capture/ScreenLockSignals.port.h>

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace orvalen::platform {

class DBusScreenLockSignals final : public QObject, public capture::ScreenLockSignals {
    Q_OBJECT
public:
    // logindSessionPath: the object path of this login session; empty leaves logind unwatched.
    DBusScreenLockSignals(QDBusConnection sessionBus, QDBusConnection systemBus,
                          const QString& logindSessionPath, QObject* parent = nullptr);
    ~DBusScreenLockSignals() override;

    // This process's logind session ("auto", then by process id), or empty when logind does not know
    // one (no logind, or a process outside any session).
    static QString findLogindSessionPath(QDBusConnection systemBus);

    void setHandler(std::function<void(capture::ScreenLockEvent)> handler) override;

private Q_SLOTS:
    void onScreenSaverActiveChanged(bool active);
    void onSessionLock();
    void onSessionUnlock();

private:
    void deliver(capture::ScreenLockEvent event);

    QDBusConnection sessionBus_;
    QDBusConnection systemBus_;
    QString logindSessionPath_;
    std::function<void(capture::ScreenLockEvent)> handler_;
};

}  // namespace orvalen::platform
