// ScreenLockSignals.dbus.adapter.cpp: QtDBus signal subscriptions.
#include "ScreenLockSignals.dbus.adapter.h"

#include <Platform/Logind.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMetaObject>

#include <unistd.h>

namespace orvalen::platform {
namespace {

const QString kLogindSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kLockedHint = QStringLiteral("LockedHint");
constexpr int kLockedHintTimeoutMs = 2000;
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
        systemBus_.connect(kLogindService, logindSessionPath_, kPropertiesInterface,
                           QStringLiteral("PropertiesChanged"), this,
                           SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
        askLockedHint();
    }
}

DBusScreenLockSignals::~DBusScreenLockSignals() {
    for (const QString& interface : kScreenSaverInterfaces) {
        sessionBus_.disconnect(QString(), QString(), interface, QStringLiteral("ActiveChanged"), this,
                               SLOT(onScreenSaverActiveChanged(bool)));
    }
    if (!logindSessionPath_.isEmpty()) {
        systemBus_.disconnect(kLogindService, logindSessionPath_, kPropertiesInterface,
                              QStringLiteral("PropertiesChanged"), this,
                              SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    }
}

void DBusScreenLockSignals::askLockedHint() {
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, logindSessionPath_,
                                                       kPropertiesInterface, QStringLiteral("Get"));
    call << kLogindSessionInterface << kLockedHint;
    // Not waited for: the start-up goes on, and a lock in force reaches the handler when it comes.
    // The watcher is our child, so an answer after our end finds nobody.
    auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call, kLockedHintTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *answered;
        // No answer (an older logind, no logind): the hint stays unknown. A change announced since
        // the question is newer than the answer.
        if (reply.isError() || lockedHintChanged_ ||
            reply.value().variant().metaType() != QMetaType::fromType<bool>()) {
            return;
        }
        if (reply.value().variant().toBool()) {
            deliver(capture::ScreenLockEvent::locked);
        } else if (!state_) {
            // Unlocked at start: known now, but nothing to resume, so nothing is said.
            state_ = capture::ScreenLockEvent::unlocked;
        }
    });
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
    if (handler_ && state_ == capture::ScreenLockEvent::locked) {
        // In a later turn, so the new handler's owner is fully made when it hears of the lock.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (handler_ && state_ == capture::ScreenLockEvent::locked) {
                    handler_(capture::ScreenLockEvent::locked);
                }
            },
            Qt::QueuedConnection);
    }
}

void DBusScreenLockSignals::onScreenSaverActiveChanged(bool active) {
    deliver(active ? capture::ScreenLockEvent::locked : capture::ScreenLockEvent::unlocked);
}

void DBusScreenLockSignals::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                       const QStringList& /*invalidated*/) {
    // logind announces LockedHint with its value, never as merely invalidated.
    if (interface != kLogindSessionInterface || !changed.contains(kLockedHint)) {
        return;
    }
    lockedHintChanged_ = true;
    deliver(changed.value(kLockedHint).toBool() ? capture::ScreenLockEvent::locked
                                                : capture::ScreenLockEvent::unlocked);
}

void DBusScreenLockSignals::deliver(capture::ScreenLockEvent event) {
    if (state_ == event) {
        return;  // another source reporting the same change
    }
    state_ = event;
    if (handler_) {
        handler_(event);
    }
}

}  // namespace orvalen::platform
