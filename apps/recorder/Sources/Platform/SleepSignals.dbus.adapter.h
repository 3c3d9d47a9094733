// SleepSignals.dbus.adapter.h: sleep and wake from logind on the system bus. logind announces a
// sleep with PrepareForSleep(true) on org.freedesktop.login1.Manager and the wake with
// PrepareForSleep(false). It waits for the sleep only while someone holds a "delay" inhibitor: a
// file descriptor from Manager.Inhibit("sleep", …, "delay") whose closing says "go ahead". So the
// adapter holds one from its start and again after every wake, and closes it once the consumer has
// paused (readyForSleep()), or at once when nobody listens. logind's own limit (InhibitDelayMaxSec,
// 5 s by default) bounds the wait should the consumer never answer.
//
// Without logind, or when it refuses the inhibitor, events still arrive as far as logind sends
// them; the computer then simply does not wait. That is logged once. Lives on the Qt main thread,
// where QtDBus delivers its signals and replies, so events reach the handler on the main actor.
#pragma once

#include <Capture/SleepSignals.port.h>

#include <QDBusConnection>
#include <QObject>

#include <functional>

class QDBusPendingCallWatcher;

namespace orvalen::platform {

class DBusSleepSignals final : public QObject, public capture::SleepSignals {
    Q_OBJECT
public:
    // Subscribes to PrepareForSleep and asks for the first inhibitor (the answer comes later, on
    // the event loop). Never throws: a bus without logind leaves the adapter quiet.
    explicit DBusSleepSignals(QDBusConnection systemBus, QObject* parent = nullptr);
    ~DBusSleepSignals() override;  // unsubscribes and closes the inhibitor

    void setHandler(std::function<void(capture::SleepEvent)> handler) override;
    void readyForSleep() override;
    bool canHear() const override { return systemBus_.isConnected(); }

    // The text logind shows for our inhibitor (systemd-inhibit --list).
    static constexpr const char* kInhibitReason = "Pauses screen capture before the computer sleeps";

private Q_SLOTS:
    void onPrepareForSleep(bool start);

private:
    // Where a sleep stands: none under way, announced and waiting for the consumer, or let go.
    enum class SleepState { awake, waitingForConsumer, released };

    void requestInhibitor();
    void onInhibitorReply(QDBusPendingCallWatcher* watcher);
    void releaseInhibitor();

    QDBusConnection systemBus_;
    std::function<void(capture::SleepEvent)> handler_;
    SleepState sleepState_ = SleepState::awake;
    int inhibitor_ = -1;                 // the delay inhibitor's descriptor, -1 while none is held
    bool inhibitorRequested_ = false;    // an Inhibit call is waiting for its answer
    bool inhibitFailureLogged_ = false;  // logged once until an inhibitor is granted again
};

}  // namespace orvalen::platform
