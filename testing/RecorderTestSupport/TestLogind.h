// TestLogind.h: logind as a test plays it on a private bus (testing::PrivateDBusDaemon): it owns
// org.freedesktop.login1 and serves org.freedesktop.login1.Manager at /org/freedesktop/login1.
//
// It answers GetSession and GetSessionByPID with one session path, and Inhibit with a real file
// descriptor: the write end of a pipe whose read end it keeps, so the test sees the moment the
// holder closes its inhibitor (the read end reaches end-of-file once every copy is closed). It emits
// PrepareForSleep(bool) on the manager and Lock/Unlock on the session when the test says so.
//
// The service runs on a thread of its own: the recorder's blocking calls (the session lookup) are
// answered while the test's thread waits in them. Every method may be called from any thread.
#pragma once

#include "PrivateBusConnection.h"

#include <QString>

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

    std::vector<InhibitRequest> inhibitRequests() const;
    // Descriptors handed out so far (refused calls hand out none).
    std::size_t inhibitorCount() const;
    // Whether the holder of the `index`-th descriptor (0 first) has closed every copy of it.
    bool inhibitorReleased(std::size_t index) const;
    // The device and inode of the `index`-th descriptor's pipe, to find the holder's copy of it
    // among a process's descriptors.
    std::pair<unsigned long, unsigned long> inhibitorIdentity(std::size_t index) const;

private:
    class Service;
    friend class Service;
    // Called on the service's thread.
    void answer(const QDBusMessage& call);

    PrivateBusConnection bus_;
    std::unique_ptr<QThread> thread_;
    Service* service_ = nullptr;  // lives on thread_, deleted there

    mutable std::mutex mutex_;
    bool refuseInhibit_ = false;            // guarded by mutex_
    std::vector<InhibitRequest> requests_;  // guarded by mutex_
    std::vector<int> inhibitorReadEnds_;    // guarded by mutex_; closed by the destructor
};

}  // namespace orvalen::testing
