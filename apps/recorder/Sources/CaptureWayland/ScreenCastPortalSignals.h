// ScreenCastPortalSignals.h: the receiver of the portal's signals on the portal's thread: a
// request's Response, which ends the wait of the handshake's current step, the session's Closed, and
// the bus's NameOwnerChanged, of which a portal back end's new owner counts.
// QtDBus delivers signals only to slots named by signature, hence this small QObject.
#pragma once

#include <QDBusMessage>
#include <QEventLoop>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace orvalen::platform {

class ScreenCastPortalSignals final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The step waiting now: its loop ends when the Response arrives.
    void awaitResponse(QEventLoop* loop) {
        loop_ = loop;
        response_.reset();
        results_.clear();
    }
    // The step has its answer or gave up: a late Response ends no loop. The answer stays readable.
    void stopWaiting() { loop_ = nullptr; }
    const std::optional<uint>& response() const { return response_; }
    const QVariantMap& results() const { return results_; }

    std::function<void(const QString& path)> onSessionClosed;
    std::function<void()> onBackEndAppeared;

public Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results) {
        response_ = response;
        results_ = results;
        if (loop_ != nullptr) {
            loop_->quit();
        }
    }
    void onClosed(const QVariantMap&, const QDBusMessage& message) {
        if (onSessionClosed) {
            onSessionClosed(message.path());
        }
    }
    void onNameOwnerChanged(const QString& name, const QString&, const QString& newOwner) {
        if (name.startsWith(QStringLiteral("org.freedesktop.impl.portal.desktop.")) && !newOwner.isEmpty() &&
            onBackEndAppeared) {
            onBackEndAppeared();
        }
    }

private:
    QEventLoop* loop_ = nullptr;
    std::optional<uint> response_;
    QVariantMap results_;
};

}  // namespace orvalen::platform
