// TrayHost.dbus.adapter.h: the StatusNotifierItem tray hosts on the session bus. A host is there
// when the name org.kde.StatusNotifierWatcher has an owner whose IsStatusNotifierHostRegistered is
// true; it appears when the name gains an owner with a host, or the watcher says a host registered
// (StatusNotifierHostRegistered). Qt's tray icon asks the same once, when the first icon is made,
// and never again in the process: an icon made while no host runs stays out of every later one, so
// the tray icon is made only once one runs.
//
// A watcher may also drop an item that still lives: swaybar 1.7 drops every item whose bus name
// starts with the name of a program that left (the item :1.376 when :1.37 goes), and the item,
// still registered as far as it knows, never registers again. So each item the watcher says it
// dropped (StatusNotifierItemUnregistered) whose bus name still has an owner in this process is
// registered again, by its bus name, as the protocol allows any caller to.
//
// Each appearance, each departure and each registration again is logged. Main thread only; every
// call to the bus but the one in present() is made without waiting for its answer.
#pragma once

#include <Platform/TrayHost.port.h>

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <utility>

class QDBusServiceWatcher;

namespace orvalen::platform {

class StatusNotifierTrayHost final : public QObject, public TrayHost {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPresenceTimeout{2000};

    explicit StatusNotifierTrayHost(QDBusConnection sessionBus, QObject* parent = nullptr);
    ~StatusNotifierTrayHost() override;

    bool present() override;
    void setOnAppeared(std::function<void()> appeared) override { appeared_ = std::move(appeared); }

private Q_SLOTS:
    // The watcher's signals, through QtDBus's string-named slots.
    void onHostRegistered();
    void onItemUnregistered(const QString& item);

private:
    void watcherOwnerChanged(const QString& oldOwner, const QString& newOwner);
    // Asks the watcher `owner` whether a host registered with it; announces it when one did.
    void askForHost(const QString& owner);
    void announce(const QString& owner);
    void registerAgain(const QString& item, const QString& service);

    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;  // a child of this object
    QString owner_;                           // the watcher's owner as last seen; empty: none
    QString announcedOwner_;                  // the owner whose host was announced, if any
    std::function<void()> appeared_;
};

}  // namespace orvalen::platform
