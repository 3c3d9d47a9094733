// IdleTime.dbus.adapter.cpp: blocking QtDBus calls from the energy policy's strand.
#include "IdleTime.dbus.adapter.h"

#include <Foundation/Log.h>
#include <Platform/Logind.h>
#include <Platform/ScreenLockSignals.dbus.adapter.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

#include <ctime>

namespace orvalen::platform {

namespace {

std::chrono::microseconds clockMonotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) +
           std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(now.tv_nsec));
}

// The first value of a reply, or none for an error or no answer in time.
std::optional<QVariant> callForValue(QDBusConnection& bus, const QString& service, const QString& path,
                                     const QString& interface, const QString& method,
                                     const QVariantList& arguments = {}) {
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    // A desktop that does not run the service has not got it: never start one for us.
    call.setAutoStartService(false);
    const QDBusMessage reply =
        bus.call(call, QDBus::Block, static_cast<int>(DBusIdleTime::kCallTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply.arguments().constFirst();
}

std::optional<double> millisecondsToSeconds(const std::optional<QVariant>& value) {
    bool isNumber = false;
    const qulonglong milliseconds = value ? value->toULongLong(&isNumber) : 0;
    if (!isNumber) {
        return std::nullopt;
    }
    return static_cast<double>(milliseconds) / 1000.0;
}

}  // namespace

DBusIdleTime::DBusIdleTime(QDBusConnection sessionBus, QDBusConnection systemBus,
                           std::optional<QString> logindSessionPath, MonotonicNow monotonicNow)
    : sessionBus_(std::move(sessionBus)),
      systemBus_(std::move(systemBus)),
      logindSessionPath_(std::move(logindSessionPath)),
      monotonicNow_(monotonicNow ? std::move(monotonicNow) : MonotonicNow(clockMonotonicNow)) {}

double DBusIdleTime::secondsSinceLastInput() {
    const struct {
        Source source;
        std::optional<double> (DBusIdleTime::*ask)();
    } sources[] = {{Source::mutterIdleMonitor, &DBusIdleTime::askMutterIdleMonitor},
                   {Source::screenSaver, &DBusIdleTime::askScreenSaver},
                   {Source::logindIdleHint, &DBusIdleTime::askLogind}};
    for (const auto& [source, ask] : sources) {
        if (const std::optional<double> seconds = (this->*ask)()) {
            noteSource(source);
            return *seconds;
        }
    }
    noteSource(Source::none);
    return 0;
}

std::optional<double> DBusIdleTime::askMutterIdleMonitor() {
    return millisecondsToSeconds(callForValue(sessionBus_, QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                              QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                              QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                              QStringLiteral("GetIdletime")));
}

std::optional<double> DBusIdleTime::askScreenSaver() {
    return millisecondsToSeconds(callForValue(sessionBus_, QStringLiteral("org.freedesktop.ScreenSaver"),
                                              QStringLiteral("/org/freedesktop/ScreenSaver"),
                                              QStringLiteral("org.freedesktop.ScreenSaver"),
                                              QStringLiteral("GetSessionIdleTime")));
}

std::optional<double> DBusIdleTime::askLogind() {
    if (!logindSessionPath_) {
        logindSessionPath_ = DBusScreenLockSignals::findLogindSessionPath(systemBus_);
    }
    if (logindSessionPath_->isEmpty()) {
        return std::nullopt;
    }
    const std::optional<QVariant> all = callForValue(
        systemBus_, kLogindService, *logindSessionPath_, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"), {QStringLiteral("org.freedesktop.login1.Session")});
    if (!all) {
        return std::nullopt;
    }
    const QVariantMap properties = qdbus_cast<QVariantMap>(*all);
    const QVariant idleHint = properties.value(QStringLiteral("IdleHint"));
    if (idleHint.metaType() != QMetaType::fromType<bool>()) {
        return std::nullopt;  // not a session logind describes as we know it
    }
    if (!idleHint.toBool()) {
        return 0.0;
    }
    bool isNumber = false;
    const qulonglong sinceUs =
        properties.value(QStringLiteral("IdleSinceHintMonotonic")).toULongLong(&isNumber);
    const std::chrono::microseconds now = monotonicNow_();
    if (!isNumber || sinceUs == 0 || static_cast<long long>(sinceUs) > now.count()) {
        return 0.0;  // idle, but since when is not said: no more than present
    }
    return std::chrono::duration<double>(now - std::chrono::microseconds(sinceUs)).count();
}

void DBusIdleTime::noteSource(Source source) {
    if (lastSource_ == source) {
        return;
    }
    lastSource_ = source;
    switch (source) {
        case Source::mutterIdleMonitor:
            log("[IdleTime] Idle time from GNOME's idle monitor (org.gnome.Mutter.IdleMonitor)");
            return;
        case Source::screenSaver:
            log("[IdleTime] Idle time from the desktop's screensaver (org.freedesktop.ScreenSaver)");
            return;
        case Source::logindIdleHint:
            log("[IdleTime] Idle time from logind's idle hint of this session");
            return;
        case Source::none:
            break;
    }
    log("[IdleTime] No desktop service tells the idle time: the user counts as present");
}

}  // namespace orvalen::platform
