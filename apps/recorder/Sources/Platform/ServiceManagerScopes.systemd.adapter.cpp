// ServiceManagerScopes.systemd.adapter.cpp: StartTransientUnit(s name, s mode, a(sv) properties,
// a(sa(sv)) auxiliary units) on org.freedesktop.systemd1.Manager, as a blocking QtDBus call.
#include "ServiceManagerScopes.systemd.adapter.h"

#include <Foundation/LoweredScheduling.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QList>
#include <QString>

namespace orvalen::platform {
namespace {

const QString kSystemdManagerService = QStringLiteral("org.freedesktop.systemd1");
const QString kSystemdManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kSystemdManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
// The weight a manager that knows no "idle" takes instead: the lowest number.
constexpr std::uint64_t kLowestCpuWeight = 1;

// One (sv) of the properties array: a property's name and its value in a variant.
struct UnitProperty {
    QString name;
    QDBusVariant value;
};
using UnitProperties = QList<UnitProperty>;
// One (sa(sv)) of the auxiliary units, of which the call sends none.
struct AuxiliaryUnit {
    QString name;
    UnitProperties properties;
};
using AuxiliaryUnits = QList<AuxiliaryUnit>;

}  // namespace
}  // namespace orvalen::platform

Q_DECLARE_METATYPE(orvalen::platform::UnitProperty)
Q_DECLARE_METATYPE(orvalen::platform::AuxiliaryUnit)

namespace orvalen::platform {
namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const UnitProperty& property) {
    argument.beginStructure();
    argument << property.name << property.value;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, UnitProperty& property) {
    argument.beginStructure();
    argument >> property.name >> property.value;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const AuxiliaryUnit& unit) {
    argument.beginStructure();
    argument << unit.name << unit.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AuxiliaryUnit& unit) {
    argument.beginStructure();
    argument >> unit.name >> unit.properties;
    argument.endStructure();
    return argument;
}

void registerTypesOnce() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        qDBusRegisterMetaType<UnitProperty>();
        qDBusRegisterMetaType<UnitProperties>();
        qDBusRegisterMetaType<AuxiliaryUnit>();
        qDBusRegisterMetaType<AuxiliaryUnits>();
        qDBusRegisterMetaType<QList<uint>>();
    });
}

template <typename Value>
UnitProperty property(const char* name, const Value& value) {
    return UnitProperty{QString::fromLatin1(name), QDBusVariant(QVariant::fromValue(value))};
}

QDBusMessage startTransientScope(QDBusConnection& bus, const bridge::ScopeRequest& request,
                                 std::uint64_t cpuWeight) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSystemdManagerService, kSystemdManagerPath, kSystemdManagerInterface,
                                       QStringLiteral("StartTransientUnit"));
    // A session without a user manager has not got one: never start one for us.
    call.setAutoStartService(false);
    const UnitProperties properties = {
        property("Description", QString::fromStdString(request.description)),
        property("Slice", QString::fromStdString(request.slice)),
        property("PIDs", QList<uint>{static_cast<uint>(request.pid)}),
        property("CPUWeight", quint64{cpuWeight}),
        property("CollectMode", QStringLiteral("inactive-or-failed")),
    };
    call << QString::fromStdString(request.unitName) << QStringLiteral("fail")
         << QVariant::fromValue(properties) << QVariant::fromValue(AuxiliaryUnits{});
    return bus.call(call, QDBus::Block, static_cast<int>(SystemdServiceManagerScopes::kCallTimeout.count()));
}

std::string failureOf(const QDBusMessage& reply) {
    return (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString();
}

}  // namespace

SystemdServiceManagerScopes::SystemdServiceManagerScopes(std::optional<QDBusConnection> sessionBus)
    : sessionBus_(std::move(sessionBus)) {
    registerTypesOnce();
}

bridge::ScopeOutcome SystemdServiceManagerScopes::startScope(const bridge::ScopeRequest& request) {
    QDBusConnection bus = [this] {
        const std::lock_guard lock(mutex_);
        if (!sessionBus_) {
            sessionBus_ = QDBusConnection::sessionBus();
        }
        return *sessionBus_;
    }();
    if (!bus.isConnected()) {
        return {false, request.cpuWeight, "no session bus"};
    }
    QDBusMessage reply = startTransientScope(bus, request, request.cpuWeight);
    std::uint64_t taken = request.cpuWeight;
    // systemd before 252 checks the weight against 1–10000 and answers InvalidArgs for 0 ("idle").
    if (reply.type() == QDBusMessage::ErrorMessage && request.cpuWeight == kIdleCpuWeight &&
        reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")) {
        taken = kLowestCpuWeight;
        reply = startTransientScope(bus, request, taken);
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return {false, taken, failureOf(reply)};
    }
    return {true, taken, ""};
}

}  // namespace orvalen::platform
