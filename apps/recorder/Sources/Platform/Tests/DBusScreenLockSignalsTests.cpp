// DBusScreenLockSignalsTests.cpp: the D-Bus lock sources against a private dbus-daemon that the test
// starts. The test plays the screensaver (it emits its signals on the bus) and logind
// (testing::TestLogind, which also answers the session lookup).
#include <Platform/ScreenLockSignals.dbus.adapter.h>

#include <OrvalenTestSupport/PrivateDBusDaemon.h>
#include <RecorderTestSupport/PrivateBusConnection.h>
#include <RecorderTestSupport/QtEvents.h>
#include <RecorderTestSupport/TestLogind.h>

#include <gtest/gtest.h>

#include <QDBusMessage>

#include <optional>
#include <string>
#include <vector>

namespace orvalen::platform {
namespace {

using capture::ScreenLockEvent;
using testing::eventuallyWithQtEvents;
using testing::PrivateBusConnection;
using testing::TestLogind;

void emitSignal(QDBusConnection& sender, const QString& path, const QString& interface, const QString& name,
                const QVariantList& arguments = {}) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    ASSERT_TRUE(sender.send(signal));
}

TEST(DBusScreenLockSignals, ScreenSaverAndLogindSignalsBecomeLockEvents) {
    testing::qtTestApplication();
    testing::PrivateDBusDaemon daemon;
    PrivateBusConnection session(daemon.address(), "recorder-session");
    PrivateBusConnection system(daemon.address(), "recorder-system");
    PrivateBusConnection desktop(daemon.address(), "desktop");
    ASSERT_TRUE(session.connection().isConnected() && desktop.connection().isConnected());
    TestLogind logind(daemon.address());

    const QString ourSession = TestLogind::sessionPath();
    std::vector<ScreenLockEvent> witnessed;  // a second subscriber that stays
    DBusScreenLockSignals witness(session.connection(), system.connection(), ourSession);
    witness.setHandler([&](ScreenLockEvent event) { witnessed.push_back(event); });
    std::vector<ScreenLockEvent> events;
    {
        DBusScreenLockSignals lockSignals(session.connection(), system.connection(), ourSession);
        lockSignals.setHandler([&](ScreenLockEvent event) { events.push_back(event); });

        emitSignal(desktop.connection(), "/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
                   {true});
        emitSignal(desktop.connection(), "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
                   {false});
        // Two senders: their signals are ordered only each on its own, so logind waits its turn.
        ASSERT_TRUE(eventuallyWithQtEvents([&] { return events.size() == 2; }));
        logind.emitSessionSignal("Lock");
        // Another user's session locking is not ours.
        logind.emitSessionSignal("Lock", "/org/freedesktop/login1/session/_77");
        logind.emitSessionSignal("Unlock");
        // The ignored Lock would have arrived before the Unlock, so waiting for four is enough.
        ASSERT_TRUE(eventuallyWithQtEvents([&] { return events.size() == 4; }));
        EXPECT_EQ(events, (std::vector<ScreenLockEvent>{ScreenLockEvent::locked, ScreenLockEvent::unlocked,
                                                        ScreenLockEvent::locked, ScreenLockEvent::unlocked}));
    }
    // Gone: the witness hears the next signal, the destroyed source delivers nothing.
    emitSignal(desktop.connection(), "/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
    EXPECT_TRUE(eventuallyWithQtEvents([&] { return witnessed.size() == 5; }));
    EXPECT_EQ(events.size(), 4U);
}

TEST(DBusScreenLockSignals, TheSessionPathComesFromLogindWhenItRuns) {
    struct Case {
        const char* name;
        bool logindRuns;
        QString expected;
    };
    for (const Case& c :
         {Case{"no logind", false, QString()}, Case{"logind", true, TestLogind::sessionPath()}}) {
        SCOPED_TRACE(c.name);
        testing::qtTestApplication();
        testing::PrivateDBusDaemon daemon;
        std::optional<TestLogind> logind;
        if (c.logindRuns) {
            logind.emplace(daemon.address());
        }
        PrivateBusConnection system(daemon.address(), "recorder-system");
        EXPECT_EQ(DBusScreenLockSignals::findLogindSessionPath(system.connection()), c.expected);
    }
}

}  // namespace
}  // namespace orvalen::platform
