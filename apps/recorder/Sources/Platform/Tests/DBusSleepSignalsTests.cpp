// DBusSleepSignalsTests.cpp: sleep and wake from logind, played by the test on a private
// dbus-daemon (testing::TestLogind). logind hands out real descriptors, the write ends of pipes,
// so the test sees exactly when the recorder lets go of its inhibitor.
#include <Platform/SleepSignals.dbus.adapter.h>

#include <OrvalenTestSupport/PrivateDBusDaemon.h>
#include <RecorderTestSupport/PrivateBusConnection.h>
#include <RecorderTestSupport/QtEvents.h>
#include <RecorderTestSupport/ScopedLogCapture.h>
#include <RecorderTestSupport/TestLogind.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace orvalen::platform {
namespace {

using capture::SleepEvent;
using testing::eventuallyWithQtEvents;
using testing::PrivateBusConnection;
using testing::TestLogind;

// The descriptor flags of each copy this process holds of the `index`-th inhibitor logind handed
// out (none while logind has not handed it out yet).
std::vector<int> descriptorFlagsOfInhibitor(const TestLogind& logind, std::size_t index) {
    if (logind.inhibitorCount() <= index) {
        return {};
    }
    const auto [device, inode] = logind.inhibitorIdentity(index);
    std::vector<int> flags;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode &&
            S_ISFIFO(status.st_mode)) {
            const int descriptor = std::stoi(entry.path().filename().string());
            // The read end is logind's own; the recorder holds the write end.
            if ((::fcntl(descriptor, F_GETFL) & O_ACCMODE) == O_WRONLY) {
                flags.push_back(::fcntl(descriptor, F_GETFD));
            }
        }
    }
    return flags;
}

TEST(DBusSleepSignals, SleepAndWakeArriveInOrderWhileTheInhibitorWaitsForTheConsumer) {
    testing::qtTestApplication();
    testing::PrivateDBusDaemon daemon;
    TestLogind logind(daemon.address());
    PrivateBusConnection bus(daemon.address(), "recorder-system");
    std::vector<SleepEvent> events;
    auto sleepSignals = std::make_unique<DBusSleepSignals>(bus.connection());
    sleepSignals->setHandler([&](SleepEvent event) { events.push_back(event); });

    // Held from the start: one close-on-exec copy, so no child the recorder starts keeps it.
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return descriptorFlagsOfInhibitor(logind, 0).size() == 1; }));
    const std::vector<TestLogind::InhibitRequest> requests = logind.inhibitRequests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].what, "sleep");
    EXPECT_EQ(requests[0].who, "Orvalen");
    EXPECT_EQ(requests[0].why, DBusSleepSignals::kInhibitReason);
    EXPECT_EQ(requests[0].mode, "delay");
    EXPECT_NE(descriptorFlagsOfInhibitor(logind, 0)[0] & FD_CLOEXEC, 0);

    logind.emitPrepareForSleep(true);
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], SleepEvent::willSleep);
    EXPECT_FALSE(logind.inhibitorReleased(0)) << "the sleep went ahead before capture paused";

    sleepSignals->readyForSleep();
    EXPECT_TRUE(eventuallyWithQtEvents([&] { return logind.inhibitorReleased(0); }));

    logind.emitPrepareForSleep(false);
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return events.size() == 2 && logind.inhibitorCount() == 2; }));
    EXPECT_EQ(events[1], SleepEvent::didWake);
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return descriptorFlagsOfInhibitor(logind, 1).size() == 1; }));
    EXPECT_FALSE(logind.inhibitorReleased(1));

    // The next sleep waits on the new inhibitor; a second "ready" changes nothing.
    logind.emitPrepareForSleep(true);
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return events.size() == 3; }));
    EXPECT_FALSE(logind.inhibitorReleased(1));
    sleepSignals->readyForSleep();
    sleepSignals->readyForSleep();
    EXPECT_TRUE(eventuallyWithQtEvents([&] { return logind.inhibitorReleased(1); }));
    logind.emitPrepareForSleep(false);
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return events.size() == 4 && logind.inhibitorCount() == 3; }));
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return descriptorFlagsOfInhibitor(logind, 2).size() == 1; }));

    // One copy in the process is not yet proof that it is the recorder's: the bus's reply may still
    // hold it on its way, and Qt lets go of that copy a moment after the recorder is gone.
    sleepSignals.reset();
    EXPECT_TRUE(eventuallyWithQtEvents([&] { return logind.inhibitorReleased(2); }))
        << "a recorder that stops must not hold sleep up";
    EXPECT_EQ(events, (std::vector<SleepEvent>{SleepEvent::willSleep, SleepEvent::didWake,
                                               SleepEvent::willSleep, SleepEvent::didWake}));
}

TEST(DBusSleepSignals, ASleepNobodyWaitsForGoesAheadAtOnce) {
    struct Case {
        const char* name;
        bool handlerAtTheAnnouncement;  // false: none set; true: set, then removed while the sleep waits
    };
    for (const Case& c : {Case{"no handler", false}, Case{"handler removed while waiting", true}}) {
        SCOPED_TRACE(c.name);
        testing::qtTestApplication();
        testing::PrivateDBusDaemon daemon;
        TestLogind logind(daemon.address());
        PrivateBusConnection bus(daemon.address(), "recorder-system");
        DBusSleepSignals sleepSignals(bus.connection());
        std::size_t eventCount = 0;
        if (c.handlerAtTheAnnouncement) {
            sleepSignals.setHandler([&](SleepEvent) { ++eventCount; });
        }
        ASSERT_TRUE(
            eventuallyWithQtEvents([&] { return descriptorFlagsOfInhibitor(logind, 0).size() == 1; }));

        logind.emitPrepareForSleep(true);
        if (c.handlerAtTheAnnouncement) {
            ASSERT_TRUE(eventuallyWithQtEvents([&] { return eventCount == 1; }));
            EXPECT_FALSE(logind.inhibitorReleased(0));
            sleepSignals.setHandler({});
        }
        EXPECT_TRUE(eventuallyWithQtEvents([&] { return logind.inhibitorReleased(0); }));

        // Awake again, the next sleep is held once more: the adapter is ready for a new listener.
        logind.emitPrepareForSleep(false);
        EXPECT_TRUE(
            eventuallyWithQtEvents([&] { return descriptorFlagsOfInhibitor(logind, 1).size() == 1; }));
    }
}

TEST(DBusSleepSignals, WithoutAnInhibitorEventsStillArriveAndOneLineSaysWhy) {
    testing::qtTestApplication();
    testing::ScopedLogCapture logs;
    testing::PrivateDBusDaemon daemon;
    TestLogind logind(daemon.address());
    logind.refuseInhibit(true);
    PrivateBusConnection bus(daemon.address(), "recorder-system");
    DBusSleepSignals sleepSignals(bus.connection());
    std::vector<SleepEvent> events;
    sleepSignals.setHandler([&](SleepEvent event) {
        events.push_back(event);
        if (event == SleepEvent::willSleep) {
            sleepSignals.readyForSleep();  // nothing held: harmless
        }
    });
    const auto linesWhy = [&] {
        return logs.messagesStartingWith("[SleepSignals] No sleep inhibitor from logind");
    };
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return linesWhy().size() == 1; }));
    EXPECT_NE(linesWhy()[0].find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
        << linesWhy()[0];

    logind.emitPrepareForSleep(true);
    logind.emitPrepareForSleep(false);
    // The wake asks again; that refusal is not logged a second time.
    ASSERT_TRUE(
        eventuallyWithQtEvents([&] { return events.size() == 2 && logind.inhibitRequests().size() == 2; }));
    EXPECT_EQ(events, (std::vector<SleepEvent>{SleepEvent::willSleep, SleepEvent::didWake}));
    EXPECT_TRUE(
        eventuallyWithQtEvents([&] { return logs.messagesStartingWith("[SleepSignals]").size() == 1; }));
    EXPECT_EQ(logind.inhibitorCount(), 0U);
}

TEST(DBusSleepSignals, NoLogindOnTheBusIsSaidOnceAndALaterLogindIsHeard) {
    testing::qtTestApplication();
    testing::ScopedLogCapture logs;
    testing::PrivateDBusDaemon daemon;
    PrivateBusConnection bus(daemon.address(), "recorder-system");
    DBusSleepSignals sleepSignals(bus.connection());
    std::vector<SleepEvent> events;
    sleepSignals.setHandler([&](SleepEvent event) { events.push_back(event); });
    ASSERT_TRUE(eventuallyWithQtEvents([&] {
        return logs.messagesStartingWith("[SleepSignals] No sleep inhibitor from logind").size() == 1;
    }));
    sleepSignals.readyForSleep();  // no sleep under way: nothing to do

    // logind (re)starts: its signals reach the recorder once the bus has told it the new owner, so
    // the announcement is repeated until one arrives.
    TestLogind logind(daemon.address());
    EXPECT_TRUE(eventuallyWithQtEvents([&] {
        if (events.empty()) {
            logind.emitPrepareForSleep(false);
        }
        return !events.empty();
    }));
    EXPECT_EQ(events.front(), SleepEvent::didWake);
    // The wake asked the new logind for an inhibitor.
    EXPECT_TRUE(eventuallyWithQtEvents([&] { return descriptorFlagsOfInhibitor(logind, 0).size() == 1; }));
}

TEST(DBusSleepSignals, NoSystemBusIsSaidOnceAndNothingElseHappens) {
    testing::qtTestApplication();
    testing::ScopedLogCapture logs;
    {
        PrivateBusConnection nowhere("unix:path=/nonexistent/bus", "no-system-bus");
        ASSERT_FALSE(nowhere.connection().isConnected());
        DBusSleepSignals sleepSignals(nowhere.connection());
        sleepSignals.setHandler([](SleepEvent) {});
        sleepSignals.readyForSleep();
        sleepSignals.setHandler({});
    }
    EXPECT_EQ(
        logs.messagesStartingWith("[SleepSignals]"),
        (std::vector<std::string>{"[SleepSignals] No system bus — sleep and wake go unnoticed, capture is "
                                  "not paused for them"}));
}

}  // namespace
}  // namespace orvalen::platform
