// DBusScreenLockSignalsTests.cpp: the D-Bus lock sources against a private dbus-daemon that the test
// starts. The test plays the screensaver and logind: it emits their signals on the bus.
#include <Platform/ScreenLockSignals.dbus.adapter.h>

#include <OrvalenTestSupport/PrivateDBusDaemon.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <string>
#include <vector>

namespace orvalen::platform {
namespace {

using capture::ScreenLockEvent;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "DBusScreenLockSignalsTests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The test's own bus; each connection gets a name, which the test disconnects by at its end.
class PrivateBus {
public:
    QDBusConnection connect(const QString& name) {
        return QDBusConnection::connectToBus(QString::fromStdString(daemon_.address()), name);
    }

private:
    testing::PrivateDBusDaemon daemon_;
};

void emitSignal(QDBusConnection& sender, const QString& path, const QString& interface, const QString& name,
                const QVariantList& arguments = {}) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    ASSERT_TRUE(sender.send(signal));
}

// Lets the event loop run until `events` has `count` entries (or 5 s passed). Signals from one
// sender arrive in order, so a signal that should have been ignored would show up before the next
// expected one: no test waits for something not to happen.
void waitFor(const std::vector<ScreenLockEvent>& events, std::size_t count) {
    QElapsedTimer timer;
    timer.start();
    while (events.size() < count && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

TEST(DBusScreenLockSignals, ScreenSaverAndLogindSignalsBecomeLockEvents) {
    application();
    PrivateBus bus;
    QDBusConnection session = bus.connect("recorder-session");
    QDBusConnection system = bus.connect("recorder-system");
    QDBusConnection desktop = bus.connect("desktop");
    ASSERT_TRUE(session.isConnected() && desktop.isConnected());
    ASSERT_TRUE(desktop.registerService("org.freedesktop.login1"));  // the test plays logind too

    const QString ourSession = "/org/freedesktop/login1/session/_32";
    std::vector<ScreenLockEvent> witnessed;  // a second subscriber that stays
    DBusScreenLockSignals witness(session, system, ourSession);
    witness.setHandler([&](ScreenLockEvent event) { witnessed.push_back(event); });
    std::vector<ScreenLockEvent> events;
    {
        DBusScreenLockSignals lockSignals(session, system, ourSession);
        lockSignals.setHandler([&](ScreenLockEvent event) { events.push_back(event); });

        emitSignal(desktop, "/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
        emitSignal(desktop, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", {false});
        emitSignal(desktop, ourSession, "org.freedesktop.login1.Session", "Lock");
        // Another user's session locking is not ours.
        emitSignal(desktop, "/org/freedesktop/login1/session/_77", "org.freedesktop.login1.Session", "Lock");
        emitSignal(desktop, ourSession, "org.freedesktop.login1.Session", "Unlock");
        waitFor(events, 4);
        QCoreApplication::processEvents();
        EXPECT_EQ(events, (std::vector<ScreenLockEvent>{ScreenLockEvent::locked, ScreenLockEvent::unlocked,
                                                        ScreenLockEvent::locked, ScreenLockEvent::unlocked}));
    }
    // Gone: the witness hears the next signal, the destroyed source delivers nothing.
    emitSignal(desktop, "/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
    waitFor(witnessed, 5);
    EXPECT_EQ(witnessed.size(), 5U);
    EXPECT_EQ(events.size(), 4U);
    QDBusConnection::disconnectFromBus("recorder-session");
    QDBusConnection::disconnectFromBus("recorder-system");
    QDBusConnection::disconnectFromBus("desktop");
}

TEST(DBusScreenLockSignals, NoLogindMeansNoSessionPath) {
    application();
    PrivateBus bus;
    QDBusConnection system = bus.connect("no-logind");
    EXPECT_TRUE(DBusScreenLockSignals::findLogindSessionPath(system).isEmpty());
    QDBusConnection::disconnectFromBus("no-logind");
}

}  // namespace
}  // namespace orvalen::platform
