// DBusScreenLockSignalsTests.cpp: the D-Bus lock sources against a private dbus-daemon that the test
// starts. The test plays the screensaver (it emits its signals on the bus) and logind
// (testing::TestLogind, which also answers the session lookup and serves the session's LockedHint).
#include <Platform/ScreenLockSignals.dbus.adapter.h>

#include <OrvalenTestSupport/PrivateDBusDaemon.h>
#include <RecorderTestSupport/PrivateBusConnection.h>
#include <RecorderTestSupport/QtEvents.h>
#include <RecorderTestSupport/TestLogind.h>

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusPendingCall>

#include <functional>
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

// One private bus in the place of both: the recorder's two connections to it, the desktop's
// screensaver and logind.
struct LockSources {
    LockSources() { testing::qtTestApplication(); }
    testing::PrivateDBusDaemon daemon;
    PrivateBusConnection session{daemon.address(), "recorder-session"};
    PrivateBusConnection system{daemon.address(), "recorder-system"};
    PrivateBusConnection desktop{daemon.address(), "desktop"};
    TestLogind logind{daemon.address()};
};

TEST(DBusScreenLockSignals, ScreenSaverAndLogindSignalsBecomeLockEvents) {
    LockSources sources;
    auto& [daemon, session, system, desktop, logind] = sources;
    ASSERT_TRUE(session.connection().isConnected() && desktop.connection().isConnected());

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
        // logind's Lock and Unlock ask a locker to act; only the hint says what the locker did. A
        // question to logind is answered after the signals it sent before, so once the answer is in,
        // a request has been heard.
        const auto heardWhatLogindSent = [&] {
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.login1"), ourSession,
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("LockedHint");
            const QDBusPendingCall answer = system.connection().asyncCall(get);
            if (!eventuallyWithQtEvents([&] { return answer.isFinished(); })) {
                return false;
            }
            QCoreApplication::processEvents();  // the signals' deliveries, posted before the answer
            return true;
        };
        logind.emitSessionSignal("Lock");
        ASSERT_TRUE(heardWhatLogindSent());
        EXPECT_EQ(events.size(), 2U) << "a request to lock taken as a lock";
        logind.setSessionProperty("LockedHint", true);
        ASSERT_TRUE(eventuallyWithQtEvents([&] { return events.size() == 3; }));
        logind.emitSessionSignal("Unlock");
        ASSERT_TRUE(heardWhatLogindSent());
        EXPECT_EQ(events.size(), 3U) << "a request to unlock taken as an unlock";
        logind.setSessionProperty("LockedHint", false);
        ASSERT_TRUE(eventuallyWithQtEvents([&] { return events.size() == 4; }));
        EXPECT_EQ(events, (std::vector<ScreenLockEvent>{ScreenLockEvent::locked, ScreenLockEvent::unlocked,
                                                        ScreenLockEvent::locked, ScreenLockEvent::unlocked}));
    }
    // Gone: the witness hears the next signal, the destroyed source delivers nothing.
    emitSignal(desktop.connection(), "/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
    EXPECT_TRUE(eventuallyWithQtEvents([&] { return witnessed.size() == 5; }));
    EXPECT_EQ(events.size(), 4U);
}

TEST(DBusScreenLockSignals, ASessionLockedAtStartIsReportedToEveryNewHandler) {
    LockSources sources;
    auto& [daemon, session, system, desktop, logind] = sources;
    logind.setSessionProperty("LockedHint", true);

    DBusScreenLockSignals lockSignals(session.connection(), system.connection(), TestLogind::sessionPath());
    std::vector<ScreenLockEvent> first;
    lockSignals.setHandler([&](ScreenLockEvent event) { first.push_back(event); });
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return !first.empty(); }));
    EXPECT_EQ(first, std::vector<ScreenLockEvent>{ScreenLockEvent::locked});

    // A pipeline rebuilt while the screen is locked: its new observer hears of the lock too.
    std::vector<ScreenLockEvent> second;
    lockSignals.setHandler([&](ScreenLockEvent event) { second.push_back(event); });
    logind.setSessionProperty("LockedHint", false);
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return second.size() == 2; }));
    EXPECT_EQ(second, (std::vector<ScreenLockEvent>{ScreenLockEvent::locked, ScreenLockEvent::unlocked}));
    EXPECT_EQ(first.size(), 1U);
}

TEST(DBusScreenLockSignals, LockedHintChangesOfThisSessionBecomeOneEventPerChange) {
    LockSources sources;
    auto& [daemon, session, system, desktop, logind] = sources;

    DBusScreenLockSignals lockSignals(session.connection(), system.connection(), TestLogind::sessionPath());
    std::vector<ScreenLockEvent> events;
    lockSignals.setHandler([&](ScreenLockEvent event) { events.push_back(event); });
    // The screensaver and logind reach the recorder on two connections, in no set order between them.
    // A witness on the screensaver's connection alone shows when a screensaver signal has arrived, so
    // a step can send the hint only after it.
    DBusScreenLockSignals screenSaverWitness(session.connection(), system.connection(), QString());
    std::vector<ScreenLockEvent> witnessed;
    screenSaverWitness.setHandler([&](ScreenLockEvent event) { witnessed.push_back(event); });
    const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
    const struct {
        const char* name;
        std::function<void()> act;
        std::vector<ScreenLockEvent> expected;  // all events so far
    } steps[] = {
        // Unlocked at start: nothing to report. Not ours, or not the lock: nothing either; the
        // ignored signals come before the next one that counts, so waiting for that one shows it.
        {"another session, another interface, another hint",
         [&] {
             logind.emitSessionPropertiesChanged("/org/freedesktop/login1/session/_77", sessionInterface,
                                                 {{"LockedHint", true}});
             logind.emitSessionPropertiesChanged(TestLogind::sessionPath(), "org.freedesktop.login1.Seat",
                                                 {{"LockedHint", true}});
             logind.setSessionProperty("IdleHint", true);
             logind.setSessionProperty("LockedHint", true);
         },
         {ScreenLockEvent::locked}},
        {"the locker's screensaver signal says the same: no second event",
         [&] {
             emitSignal(desktop.connection(), "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                        "ActiveChanged", {true});
             ASSERT_TRUE(eventuallyWithQtEvents([&] { return witnessed.size() == 1; }));
             logind.setSessionProperty("LockedHint", false);
         },
         {ScreenLockEvent::locked, ScreenLockEvent::unlocked}},
        {"the screensaver first, then the hint",
         [&] {
             emitSignal(desktop.connection(), "/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
                        {true});
             ASSERT_TRUE(eventuallyWithQtEvents([&] { return events.size() == 3; }));
             logind.setSessionProperty("LockedHint", true);
             logind.setSessionProperty("LockedHint", false);
         },
         {ScreenLockEvent::locked, ScreenLockEvent::unlocked, ScreenLockEvent::locked,
          ScreenLockEvent::unlocked}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_TRUE(eventuallyWithQtEvents([&] { return events.size() >= step.expected.size(); }));
        EXPECT_EQ(events, step.expected);
    }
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
