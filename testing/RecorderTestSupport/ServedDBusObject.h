// ServedDBusObject.h: one object a test serves on a bus in a desktop service's place (logind's
// manager and session, the desktop's idle monitor, a tray host's watcher): the method calls of the
// interfaces it serves go to the test's answer, which replies on the connection itself. QtDBus hands
// each call over on the thread the object lives on, so a service that must answer while its caller
// blocks moves it to a thread of its own.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <utility>

namespace orvalen::testing {

class ServedDBusObject final : public QDBusVirtualObject {
public:
    // `introspection`: the object's <interface> elements, for callers that introspect it.
    ServedDBusObject(QStringList interfaces, QString introspection,
                     std::function<void(const QDBusMessage&)> answer)
        : interfaces_(std::move(interfaces)),
          introspection_(std::move(introspection)),
          answer_(std::move(answer)) {}
    ServedDBusObject(const QString& interface, QString introspection,
                     std::function<void(const QDBusMessage&)> answer)
        : ServedDBusObject(QStringList{interface}, std::move(introspection), std::move(answer)) {}

    QString introspect(const QString&) const override { return introspection_; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.type() != QDBusMessage::MethodCallMessage || !interfaces_.contains(message.interface())) {
            return false;
        }
        answer_(message);
        return true;
    }

private:
    QStringList interfaces_;
    QString introspection_;
    std::function<void(const QDBusMessage&)> answer_;
};

// Answers an org.freedesktop.DBus.Properties call (Get or GetAll) for `interface` from `properties`,
// each sent with the D-Bus type of its QVariant; anything else gets an error reply.
inline void answerPropertiesCall(QDBusConnection& connection, const QDBusMessage& call,
                                 const QString& interface, const QVariantMap& properties) {
    const QList<QVariant> arguments = call.arguments();
    if (arguments.isEmpty() || arguments[0].toString() != interface) {
        connection.send(call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                              QStringLiteral("not played by the test")));
    } else if (call.member() == QStringLiteral("GetAll")) {
        connection.send(call.createReply(QVariant::fromValue(properties)));
    } else if (call.member() == QStringLiteral("Get") && arguments.size() == 2 &&
               properties.contains(arguments[1].toString())) {
        connection.send(
            call.createReply(QVariant::fromValue(QDBusVariant(properties.value(arguments[1].toString())))));
    } else {
        connection.send(call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                              QStringLiteral("not played by the test")));
    }
}

}  // namespace orvalen::testing
