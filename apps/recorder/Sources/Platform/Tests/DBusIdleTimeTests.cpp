// DBusIdleTimeTests.cpp: the idle time from the desktop's D-Bus services, against a private
// dbus-daemon that the test starts. The test serves GNOME's idle monitor and the screensaver itself
// (on its own thread, whose events it runs while the adapter waits on another thread, as the energy
// policy's strand does) and plays logind with testing::TestLogind.
#include <Platform/IdleTime.dbus.adapter.h>

#include <OrvalenTestSupport/PrivateDBusDaemon.h>
#include <RecorderTestSupport/PrivateBusConnection.h>
#include <RecorderTestSupport/QtEvents.h>
#include <RecorderTestSupport/ScopedLogCapture.h>
#include <RecorderTestSupport/ServedDBusObject.h>
#include <RecorderTestSupport/TestLogind.h>

#include <gtest/gtest.h>

#include <QDBusMessage>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::platform {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBusConnection;
using testing::ServedDBusObject;
using testing::TestLogind;

constexpr std::chrono::microseconds kMonotonicNow = 5000s;

// How one desktop service answers its idle-time method: a number, or an error.
struct Answer {
    std::optional<QVariant> value;  // none: the service replies with NotSupported, as KDE on Wayland
};

// The desktop's services on their own connection: each answers from the test's thread.
class DesktopIdleServices {
public:
    DesktopIdleServices(const std::string& busAddress, std::optional<Answer> mutter,
                        std::optional<Answer> screenSaver)
        : bus_(busAddress, "desktop-idle-services") {
        serve(mutter, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core");
        serve(screenSaver, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    }

private:
    void serve(const std::optional<Answer>& answer, const QString& name, const QString& path) {
        if (!answer) {
            return;
        }
        auto object = std::make_unique<ServedDBusObject>(
            name, "<interface name=\"" + name + "\"/>", [this, answer](const QDBusMessage& call) {
                bus_.connection().send(
                    answer->value
                        ? call.createReply(*answer->value)
                        : call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                QStringLiteral("not on this platform")));
            });
        ASSERT_TRUE(bus_.connection().registerVirtualObject(path, object.get()));
        ASSERT_TRUE(bus_.connection().registerService(name));
        objects_.push_back(std::move(object));
    }

    PrivateBusConnection bus_;
    std::vector<std::unique_ptr<ServedDBusObject>> objects_;
};

// One read as the energy policy makes it: on another thread, while this one serves the desktop.
double readOffThisThread(DBusIdleTime& idleTime) {
    std::future<double> seconds =
        std::async(std::launch::async, [&] { return idleTime.secondsSinceLastInput(); });
    EXPECT_TRUE(testing::eventuallyWithQtEvents(
        [&] { return seconds.wait_for(0s) == std::future_status::ready; }, 10s));
    return seconds.get();
}

TEST(DBusIdleTime, TheFirstDesktopServiceThatAnswersGivesTheIdleTime) {
    const QVariant mutterMs = QVariant::fromValue(quint64{4200});
    const QVariant screenSaverMs = QVariant::fromValue(quint32{301000});
    struct Case {
        const char* name;
        std::optional<Answer> mutter;
        std::optional<Answer> screenSaver;
        bool logindRuns;
        std::optional<bool> idleHint;  // set on logind's session; none: left clear
        std::chrono::microseconds idleSince;
        double expectedSeconds;
        const char* expectedLine;
    };
    const Case cases[] = {
        {"GNOME: the idle monitor, before anything else", Answer{mutterMs}, Answer{screenSaverMs}, true, true,
         kMonotonicNow - 900s, 4.2,
         "[IdleTime] Idle time from GNOME's idle monitor (org.gnome.Mutter.IdleMonitor)"},
        {"the screensaver's milliseconds", std::nullopt, Answer{screenSaverMs}, true, std::nullopt, 0s, 301.0,
         "[IdleTime] Idle time from the desktop's screensaver (org.freedesktop.ScreenSaver)"},
        {"a screensaver that refuses, then logind's hint, set 10 minutes ago", std::nullopt, Answer{}, true,
         true, kMonotonicNow - 600s, 600.0, "[IdleTime] Idle time from logind's idle hint of this session"},
        {"logind's hint clear: present", std::nullopt, std::nullopt, true, false, 0s, 0.0,
         "[IdleTime] Idle time from logind's idle hint of this session"},
        {"logind's hint set without a time: no more than present", std::nullopt, std::nullopt, true, true, 0s,
         0.0, "[IdleTime] Idle time from logind's idle hint of this session"},
        {"nothing answers: unknown, counted as present", std::nullopt, Answer{}, false, std::nullopt, 0s, 0.0,
         "[IdleTime] No desktop service tells the idle time: the user counts as present"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::qtTestApplication();
        testing::PrivateDBusDaemon daemon;
        DesktopIdleServices desktop(daemon.address(), c.mutter, c.screenSaver);
        std::optional<TestLogind> logind;
        if (c.logindRuns) {
            logind.emplace(daemon.address());
            if (c.idleHint) {
                logind->setSessionProperty("IdleSinceHintMonotonic",
                                           QVariant::fromValue(static_cast<quint64>(c.idleSince.count())));
                logind->setSessionProperty("IdleHint", *c.idleHint);
            }
        }
        PrivateBusConnection session(daemon.address(), "recorder-session");
        PrivateBusConnection system(daemon.address(), "recorder-system");
        testing::ScopedLogCapture logs;
        // The session path is looked up at the first read, as the recorder does.
        DBusIdleTime idleTime(session.connection(), system.connection(), std::nullopt,
                              [] { return kMonotonicNow; });
        EXPECT_DOUBLE_EQ(readOffThisThread(idleTime), c.expectedSeconds);
        EXPECT_DOUBLE_EQ(readOffThisThread(idleTime), c.expectedSeconds);
        EXPECT_EQ(logs.messagesStartingWith("[IdleTime]"), std::vector<std::string>{c.expectedLine})
            << "the source is named once, when it changes";
    }
}

TEST(DBusIdleTime, WhenTheAnsweringServiceGoesTheNextOneIsNamed) {
    testing::qtTestApplication();
    testing::PrivateDBusDaemon daemon;
    TestLogind logind(daemon.address());
    PrivateBusConnection session(daemon.address(), "recorder-session");
    PrivateBusConnection system(daemon.address(), "recorder-system");
    testing::ScopedLogCapture logs;
    DBusIdleTime idleTime(session.connection(), system.connection(), TestLogind::sessionPath(),
                          [] { return kMonotonicNow; });
    {
        DesktopIdleServices desktop(daemon.address(), Answer{QVariant::fromValue(quint64{1500})},
                                    std::nullopt);
        EXPECT_DOUBLE_EQ(readOffThisThread(idleTime), 1.5);
    }
    // GNOME's shell restarted without its idle monitor for a while: logind's hint stands in.
    EXPECT_DOUBLE_EQ(readOffThisThread(idleTime), 0.0);
    EXPECT_EQ(logs.messagesStartingWith("[IdleTime]"),
              (std::vector<std::string>{
                  "[IdleTime] Idle time from GNOME's idle monitor (org.gnome.Mutter.IdleMonitor)",
                  "[IdleTime] Idle time from logind's idle hint of this session"}));
}

}  // namespace
}  // namespace orvalen::platform
