// SleepSignals.dbus.adapter.cpp: the PrepareForSleep subscription and the inhibitor's life.
#include "SleepSignals.dbus.adapter.h"

#include <Platform/Logind.h>

#include <Foundation/Log.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace orvalen::platform {
namespace {

const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPrepareForSleep = QStringLiteral("PrepareForSleep");

}  // namespace

DBusSleepSignals::DBusSleepSignals(QDBusConnection systemBus, QObject* parent)
    : QObject(parent), systemBus_(systemBus) {
    if (!systemBus_.isConnected()) {
        log("[SleepSignals] No system bus — sleep and wake go unnoticed, capture is not paused for them");
        inhibitFailureLogged_ = true;
        return;
    }
    // Named by service: QtDBus follows whoever owns logind's name, also when it starts later.
    systemBus_.connect(kLogindService, kManagerPath, kManagerInterface, kPrepareForSleep, this,
                       SLOT(onPrepareForSleep(bool)));
    requestInhibitor();
}

DBusSleepSignals::~DBusSleepSignals() {
    if (systemBus_.isConnected()) {
        systemBus_.disconnect(kLogindService, kManagerPath, kManagerInterface, kPrepareForSleep, this,
                              SLOT(onPrepareForSleep(bool)));
    }
    releaseInhibitor();
}

void DBusSleepSignals::setHandler(std::function<void(capture::SleepEvent)> handler) {
    handler_ = std::move(handler);
    if (!handler_) {
        readyForSleep();  // nobody is left to pause: a waiting sleep must not wait for them
    }
}

void DBusSleepSignals::readyForSleep() {
    if (sleepState_ != SleepState::waitingForConsumer) {
        return;
    }
    sleepState_ = SleepState::released;
    releaseInhibitor();
}

void DBusSleepSignals::onPrepareForSleep(bool start) {
    if (start) {
        sleepState_ = SleepState::waitingForConsumer;
        if (!handler_) {
            readyForSleep();
            return;
        }
        // A copy: the handler may replace itself, which would destroy the function running now.
        const auto handler = handler_;
        handler(capture::SleepEvent::willSleep);
        return;
    }
    // An inhibitor still held (the consumer never answered and logind's limit ran out) serves the
    // next sleep as well; otherwise a new one is asked for.
    sleepState_ = SleepState::awake;
    requestInhibitor();
    if (handler_) {
        const auto handler = handler_;
        handler(capture::SleepEvent::didWake);
    }
}

void DBusSleepSignals::requestInhibitor() {
    if (inhibitor_ >= 0 || inhibitorRequested_) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kManagerPath, kManagerInterface,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Orvalen") << QString::fromUtf8(kInhibitReason)
         << QStringLiteral("delay");
    // Asynchronous: logind may ask polkit first, and the main thread must not wait for that.
    auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call), this);
    inhibitorRequested_ = true;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) { onInhibitorReply(finished); });
}

void DBusSleepSignals::onInhibitorReply(QDBusPendingCallWatcher* watcher) {
    // The reply holds a copy of the descriptor until the watcher is gone; ours is a duplicate.
    watcher->deleteLater();
    inhibitorRequested_ = false;
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    int descriptor = -1;
    std::string failure;
    if (reply.isError()) {
        failure = (reply.error().name() + QStringLiteral(": ") + reply.error().message()).toStdString();
    } else if (!reply.value().isValid()) {
        failure = "the bus cannot pass file descriptors";
    } else {
        // Close-on-exec: a child that inherited the descriptor would hold every sleep up until it ended.
        descriptor = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        if (descriptor < 0) {
            failure = "cannot keep the descriptor";
        }
    }
    if (descriptor < 0) {
        if (!inhibitFailureLogged_) {
            inhibitFailureLogged_ = true;
            log("[SleepSignals] No sleep inhibitor from logind (" + failure +
                ") — the computer will not wait for capture to pause before sleeping");
        }
        return;
    }
    inhibitFailureLogged_ = false;
    if (sleepState_ == SleepState::released) {
        ::close(descriptor);  // a sleep under way that the consumer already let go
        return;
    }
    inhibitor_ = descriptor;
}

void DBusSleepSignals::releaseInhibitor() {
    if (inhibitor_ >= 0) {
        ::close(inhibitor_);
        inhibitor_ = -1;
    }
}

}  // namespace orvalen::platform
