#include "TestLogind.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusUnixFileDescriptor>
#include <QThread>

#include <atomic>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen::testing {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

std::atomic<int> instanceCounter{0};

const QString kManagerIntrospection = QStringLiteral(
    "<interface name=\"org.freedesktop.login1.Manager\">"
    "<method name=\"GetSession\"><arg type=\"s\" direction=\"in\"/><arg type=\"o\" "
    "direction=\"out\"/></method>"
    "<method name=\"GetSessionByPID\"><arg type=\"u\" direction=\"in\"/><arg type=\"o\" "
    "direction=\"out\"/></method>"
    "<method name=\"Inhibit\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
    "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"h\" "
    "direction=\"out\"/></method>"
    "<signal name=\"PrepareForSleep\"><arg type=\"b\"/></signal>"
    "</interface>");

// Of the session only its properties are served; its signals are sent by emitSessionSignal().
const QString kSessionIntrospection = QStringLiteral(
    "<interface name=\"org.freedesktop.login1.Session\">"
    "<property name=\"LockedHint\" type=\"b\" access=\"read\"/>"
    "<property name=\"IdleHint\" type=\"b\" access=\"read\"/>"
    "<property name=\"IdleSinceHint\" type=\"t\" access=\"read\"/>"
    "<property name=\"IdleSinceHintMonotonic\" type=\"t\" access=\"read\"/>"
    "<signal name=\"Lock\"/><signal name=\"Unlock\"/>"
    "</interface>");

}  // namespace

TestLogind::TestLogind(const std::string& busAddress)
    : bus_(busAddress, QStringLiteral("test-logind-%1").arg(instanceCounter.fetch_add(1))),
      thread_(std::make_unique<QThread>()),
      sessionProperties_{{QStringLiteral("LockedHint"), false},
                         {QStringLiteral("IdleHint"), false},
                         {QStringLiteral("IdleSinceHint"), QVariant::fromValue(quint64{0})},
                         {QStringLiteral("IdleSinceHintMonotonic"), QVariant::fromValue(quint64{0})}} {
    QDBusConnection& connection = bus_.connection();
    if (!connection.isConnected()) {
        throw std::runtime_error("test logind: cannot connect to " + busAddress);
    }
    thread_->start();
    service_ = new ServedDBusObject(kManagerInterface, kManagerIntrospection,
                                    [this](const QDBusMessage& call) { answer(call); });
    service_->moveToThread(thread_.get());
    session_ = new ServedDBusObject(kPropertiesInterface, kSessionIntrospection,
                                    [this](const QDBusMessage& call) { answerProperties(call); });
    session_->moveToThread(thread_.get());
    if (!connection.registerVirtualObject(kManagerPath, service_) ||
        !connection.registerVirtualObject(sessionPath(), session_) || !connection.registerService(kService)) {
        connection.unregisterObject(kManagerPath);
        connection.unregisterObject(sessionPath());
        thread_->quit();
        thread_->wait();
        delete service_;
        delete session_;
        throw std::runtime_error("test logind: cannot take the name org.freedesktop.login1");
    }
}

TestLogind::~TestLogind() {
    bus_.connection().unregisterService(kService);
    bus_.connection().unregisterObject(kManagerPath);
    bus_.connection().unregisterObject(sessionPath());
    thread_->quit();
    thread_->wait();
    delete service_;  // its thread has ended: no call can be inside it now
    delete session_;
    std::lock_guard lock(mutex_);
    for (const int readEnd : inhibitorReadEnds_) {
        ::close(readEnd);
    }
}

QString TestLogind::sessionPath() {
    return QStringLiteral("/org/freedesktop/login1/session/_32");
}

void TestLogind::refuseInhibit(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseInhibit_ = refuse;
}

void TestLogind::emitPrepareForSleep(bool start) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kManagerPath, kManagerInterface, QStringLiteral("PrepareForSleep"));
    signal << start;
    if (!bus_.connection().send(signal)) {
        throw std::runtime_error("test logind: cannot send PrepareForSleep");
    }
}

void TestLogind::emitSessionSignal(const QString& name, const QString& path) {
    const QDBusMessage signal =
        QDBusMessage::createSignal(path.isEmpty() ? sessionPath() : path, kSessionInterface, name);
    if (!bus_.connection().send(signal)) {
        throw std::runtime_error("test logind: cannot send " + name.toStdString());
    }
}

void TestLogind::setSessionProperty(const QString& name, const QVariant& value) {
    {
        std::lock_guard lock(mutex_);
        sessionProperties_.insert(name, value);
    }
    emitSessionPropertiesChanged(sessionPath(), kSessionInterface, {{name, value}});
}

void TestLogind::emitSessionPropertiesChanged(const QString& path, const QString& interface,
                                              const QVariantMap& changed) {
    QDBusMessage signal =
        QDBusMessage::createSignal(path, kPropertiesInterface, QStringLiteral("PropertiesChanged"));
    signal << interface << changed << QStringList();
    if (!bus_.connection().send(signal)) {
        throw std::runtime_error("test logind: cannot send PropertiesChanged");
    }
}

std::vector<TestLogind::InhibitRequest> TestLogind::inhibitRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t TestLogind::inhibitorCount() const {
    std::lock_guard lock(mutex_);
    return inhibitorReadEnds_.size();
}

bool TestLogind::inhibitorReleased(std::size_t index) const {
    std::lock_guard lock(mutex_);
    pollfd readEnd{inhibitorReadEnds_.at(index), POLLIN, 0};
    // Nobody writes into the pipe, so the read end turns readable (or hung up) only at end-of-file.
    return ::poll(&readEnd, 1, 0) == 1 && (readEnd.revents & (POLLIN | POLLHUP)) != 0;
}

std::pair<unsigned long, unsigned long> TestLogind::inhibitorIdentity(std::size_t index) const {
    std::lock_guard lock(mutex_);
    struct stat status {};
    if (::fstat(inhibitorReadEnds_.at(index), &status) != 0) {
        throw std::runtime_error("test logind: cannot stat an inhibitor pipe");
    }
    return {static_cast<unsigned long>(status.st_dev), static_cast<unsigned long>(status.st_ino)};
}

void TestLogind::answerProperties(const QDBusMessage& call) {
    std::lock_guard lock(mutex_);
    answerPropertiesCall(bus_.connection(), call, kSessionInterface, sessionProperties_);
}

void TestLogind::answer(const QDBusMessage& call) {
    const QList<QVariant> arguments = call.arguments();
    if (call.member() == QStringLiteral("GetSession") || call.member() == QStringLiteral("GetSessionByPID")) {
        bus_.connection().send(call.createReply(QVariant::fromValue(QDBusObjectPath(sessionPath()))));
        return;
    }
    if (call.member() != QStringLiteral("Inhibit") || arguments.size() != 4) {
        bus_.connection().send(
            call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                  QStringLiteral("not played by the test")));
        return;
    }
    std::lock_guard lock(mutex_);
    requests_.push_back({arguments[0].toString().toStdString(), arguments[1].toString().toStdString(),
                         arguments[2].toString().toStdString(), arguments[3].toString().toStdString()});
    if (refuseInhibit_) {
        bus_.connection().send(
            call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                  QStringLiteral("Inhibitors are not allowed here")));
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        bus_.connection().send(call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                     QStringLiteral("no pipe")));
        return;
    }
    inhibitorReadEnds_.push_back(ends[0]);
    {
        // The message holds its own copy of the write end until it is sent and freed; ours goes now,
        // so only the holder's copy keeps the pipe open.
        const QDBusMessage reply = call.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1])));
        ::close(ends[1]);
        bus_.connection().send(reply);
    }
}

}  // namespace orvalen::testing
