// TestLogind.h: logind as a test plays it on a private bus (testing::PrivateDBusDaemon): it owns
// org.freedesktop.login1 and serves org.freedesktop.login1.Manager at /org/freedesktop/login1.
//
// It answers GetSession and GetSessionByPID with one session path, and Inhibit with a real file
// descriptor: the write end of a pipe whose read end it keeps, so the test sees the moment the
// holder closes its inhibitor (the read end reaches end-of-file once every copy is closed). It emits
// PrepareForSleep(bool) on the manager and Lock/Unlock on the session when the test says so. The
// session object answers org.freedesktop.DBus.Properties Get and GetAll for the session's hints
// (LockedHint, IdleHint, IdleSinceHint, IdleSinceHintMonotonic), and a change the test makes is
// announced with PropertiesChanged, carrying the new value, as logind announces it.
//
// The service runs on a thread of its own: the recorder's blocking calls (the session lookup) are
// answered while the test's thread waits in them. Every method may be called from any thread.
#pragma once

#include "PrivateBusConnection.h"
#include "ServedDBusObject.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QDBusMessage;
class QThread;

namespace orvalen::testing {

class TestLogind {
public:
    // One Inhibit call as logind received it.
    struct InhibitRequest {
        std::string what;
        std::string who;
        std::string why;
        std::string mode;
    };

    // Connects to the bus at `busAddress` and takes logind's name. Throws std::runtime_error when
    // it cannot connect or the name is taken.
    explicit TestLogind(const std::string& busAddress);
    ~TestLogind();
    TestLogind(const TestLogind&) = delete;
    TestLogind& operator=(const TestLogind&) = delete;

    // The session every lookup answers.
    static QString sessionPath();

    // From now on Inhibit is answered with an org.freedesktop.DBus.Error.AccessDenied error (true)
    // or with a descriptor (false, the start).
    void refuseInhibit(bool refuse);

    void emitPrepareForSleep(bool start);
    // Lock or Unlock on the session at `path` (sessionPath() when empty).
    void emitSessionSignal(const QString& name, const QString& path = {});

    // Sets one of the session's properties (its D-Bus type follows the QVariant's: bool for the
    // hints, quint64 for the times) and emits PropertiesChanged with it on the session's object.
    void setSessionProperty(const QString& name, const QVariant& value);
    // Emits PropertiesChanged for `interface` on the session at `path` with `changed`, holding nothing:
    // another session's change, or one of another interface.
    void emitSessionPropertiesChanged(const QString& path, const QString& interface,
                                      const QVariantMap& changed);

    std::vector<InhibitRequest> inhibitRequests() const;
    // Descriptors handed out so far (refused calls hand out none).
    std::size_t inhibitorCount() const;
    // Whether the holder of the `index`-th descriptor (0 first) has closed every copy of it.
    bool inhibitorReleased(std::size_t index) const;
    // The device and inode of the `index`-th descriptor's pipe, to find the holder's copy of it
    // among a process's descriptors.
    std::pair<unsigned long, unsigned long> inhibitorIdentity(std::size_t index) const;

private:
    // Called on the service's thread.
    void answer(const QDBusMessage& call);
    void answerProperties(const QDBusMessage& call);

    PrivateBusConnection bus_;
    std::unique_ptr<QThread> thread_;
    ServedDBusObject* service_ = nullptr;  // the manager; lives on thread_, deleted there
    ServedDBusObject* session_ = nullptr;  // the session; likewise

    mutable std::mutex mutex_;
    bool refuseInhibit_ = false;            // guarded by mutex_
    std::vector<InhibitRequest> requests_;  // guarded by mutex_
    std::vector<int> inhibitorReadEnds_;    // guarded by mutex_; closed by the destructor
    QVariantMap sessionProperties_;         // guarded by mutex_
};

}  // namespace orvalen::testing
