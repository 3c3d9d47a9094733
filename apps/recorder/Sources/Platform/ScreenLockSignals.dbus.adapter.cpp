// ScreenLockSignals.dbus.adapter.cpp: QtDBus signal subscriptions.
#include "ScreenLockSignals.dbus.adapter.h"

#include <Platform/Logind.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <unistd.h>

namespace orvalen::platform {
namespace {

const QString kLogindSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QStringList kScreenSaverInterfaces = {QStringLiteral("org.freedesktop.ScreenSaver"),
                                            QStringLiteral("org.gnome.ScreenSaver")};

}  // namespace

DBusScreenLockSignals::DBusScreenLockSignals(QDBusConnection sessionBus, QDBusConnection systemBus,
                                             const QString& logindSessionPath, QObject* parent)
    : QObject(parent), sessionBus_(sessionBus), systemBus_(systemBus), logindSessionPath_(logindSessionPath) {
    for (const QString& interface : kScreenSaverInterfaces) {
        sessionBus_.connect(QString(), QString(), interface, QStringLiteral("ActiveChanged"), this,
                            SLOT(onScreenSaverActiveChanged(bool)));
    }
    if (!logindSessionPath_.isEmpty()) {
        systemBus_.connect(kLogindService, logindSessionPath_, kLogindSessionInterface,
                           QStringLiteral("Lock"), this, SLOT(onSessionLock()));
        systemBus_.connect(kLogindService, logindSessionPath_, kLogindSessionInterface,
                           QStringLiteral("Unlock"), this, SLOT(onSessionUnlock()));
    }
}

DBusScreenLockSignals::~DBusScreenLockSignals() {
    for (const QString& interface : kScreenSaverInterfaces) {
        sessionBus_.disconnect(QString(), QString(), interface, QStringLiteral("ActiveChanged"), this,
                               SLOT(onScreenSaverActiveChanged(bool)));
    }
    if (!logindSessionPath_.isEmpty()) {
        systemBus_.disconnect(kLogindService, logindSessionPath_, kLogindSessionInterface,
                              QStringLiteral("Lock"), this, SLOT(onSessionLock()));
        systemBus_.disconnect(kLogindService, logindSessionPath_, kLogindSessionInterface,
                              QStringLiteral("Unlock"), this, SLOT(onSessionUnlock()));
    }
}

QString DBusScreenLockSignals::findLogindSessionPath(QDBusConnection systemBus) {
    if (!systemBus.isConnected()) {
        return {};
    }
    const auto ask = [&systemBus](const QString& method, const QVariant& argument) -> QString {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kLogindService, QStringLiteral("/org/freedesktop/login1"),
                                           QStringLiteral("org.freedesktop.login1.Manager"), method);
        call << argument;
        const QDBusReply<QDBusObjectPath> reply = systemBus.call(call, QDBus::Block, 2000);
        return reply.isValid() ? reply.value().path() : QString();
    };
    QString path = ask(QStringLiteral("GetSession"), QStringLiteral("auto"));
    if (path.isEmpty()) {
        path = ask(QStringLiteral("GetSessionByPID"), QVariant::fromValue(static_cast<quint32>(::getpid())));
    }
    return path;
}

void DBusScreenLockSignals::setHandler(std::function<void(capture::ScreenLockEvent)> handler) {
    handler_ = std::move(handler);
}

void DBusScreenLockSignals::onScreenSaverActiveChanged(bool active) {
    deliver(active ? capture::ScreenLockEvent::locked : capture::ScreenLockEvent::unlocked);
}

void DBusScreenLockSignals::onSessionLock() {
    deliver(capture::ScreenLockEvent::locked);
}

void DBusScreenLockSignals::onSessionUnlock() {
    deliver(capture::ScreenLockEvent::unlocked);
}

void DBusScreenLockSignals::deliver(capture::ScreenLockEvent event) {
    if (handler_) {
        handler_(event);
    }
}

}  // namespace orvalen::platform
