// ServedDBusObject.h: one object a test serves on a bus in a desktop service's place (logind's
// manager and session, the desktop's idle monitor): the method calls of one interface go to the
// test's answer, which replies on the connection itself. QtDBus hands each call over on the thread
// the object lives on, so a service that must answer while its caller blocks moves it to a thread
// of its own.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>

#include <functional>
#include <utility>

namespace orvalen::testing {

class ServedDBusObject final : public QDBusVirtualObject {
public:
    // `introspection`: the object's <interface> element, for callers that introspect it.
    ServedDBusObject(QString interface, QString introspection, std::function<void(const QDBusMessage&)> answer)
        : interface_(std::move(interface)), introspection_(std::move(introspection)), answer_(std::move(answer)) {}

    QString introspect(const QString&) const override { return introspection_; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != interface_) {
            return false;
        }
        answer_(message);
        return true;
    }

private:
    QString interface_;
    QString introspection_;
    std::function<void(const QDBusMessage&)> answer_;
};

}  // namespace orvalen::testing
