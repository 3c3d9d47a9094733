// StatusNotifierTrayHostTests.cpp: the StatusNotifierItem hosts on a private dbus-daemon that the
// test starts, where the test plays the watcher and its host (testing::TestTrayHost): one that
// appears after the adapter, leaves and appears anew, and one that drops an item of this process
// while the item lives (swaybar 1.7), or once the item has gone.
#include <Platform/TrayHost.dbus.adapter.h>

#include <OrvalenTestSupport/PrivateDBusDaemon.h>
#include <RecorderTestSupport/PrivateBusConnection.h>
#include <RecorderTestSupport/QtEvents.h>
#include <RecorderTestSupport/ScopedLogCapture.h>
#include <RecorderTestSupport/TestTrayHost.h>

#include <gtest/gtest.h>

#include <QDBusMessage>

#include <memory>
#include <optional>
#include <string>

namespace orvalen::platform {
namespace {

using testing::eventuallyWithQtEvents;
using testing::PrivateBusConnection;
using testing::TestTrayHost;

constexpr const char* kAppeared = "[MenuBarController] A tray host appeared";
constexpr const char* kLeft = "[MenuBarController] The tray host left";
constexpr const char* kDropped = "[MenuBarController] The tray host dropped Orvalen's icon";

// An item of this process registering with the watcher by its bus name, as Qt's item does.
void registerItem(QDBusConnection& item) {
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                       "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem");
    call.setArguments({item.baseService()});
    ASSERT_EQ(item.call(call, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
}

TEST(StatusNotifierTrayHost, AHostThatAppearsLaterIsAnnouncedEachTimeItAppears) {
    testing::qtTestApplication();
    testing::PrivateDBusDaemon daemon;
    PrivateBusConnection recorder(daemon.address(), "recorder");
    testing::ScopedLogCapture logs;
    StatusNotifierTrayHost hosts(recorder.connection());
    int appeared = 0;
    hosts.setOnAppeared([&appeared] { ++appeared; });
    EXPECT_FALSE(hosts.present());

    for (int host = 1; host <= 2; ++host) {
        SCOPED_TRACE(host);
        auto tray = std::make_unique<TestTrayHost>(daemon.address());
        ASSERT_TRUE(eventuallyWithQtEvents([&] { return appeared == host; }));
        EXPECT_EQ(logs.messagesStartingWith(kAppeared).size(), static_cast<std::size_t>(host));
        tray.reset();
        ASSERT_TRUE(eventuallyWithQtEvents(
            [&] { return logs.messagesStartingWith(kLeft).size() == static_cast<std::size_t>(host); }));
    }
    EXPECT_EQ(appeared, 2);
}

// A host that runs before the adapter is made: present, and no appearance to announce.
class StatusNotifierTrayHostWithAHost : public ::testing::Test {
protected:
    StatusNotifierTrayHostWithAHost() { testing::qtTestApplication(); }

    testing::PrivateDBusDaemon daemon;
    TestTrayHost tray{daemon.address()};
    PrivateBusConnection recorder{daemon.address(), "recorder"};
    testing::ScopedLogCapture logs;
    StatusNotifierTrayHost hosts{recorder.connection()};
};

TEST_F(StatusNotifierTrayHostWithAHost, AnItemOfThisProcessThatTheHostDropsWhileItLivesRegistersAgain) {
    ASSERT_TRUE(hosts.present());

    PrivateBusConnection item(daemon.address(), "item");
    registerItem(item.connection());
    ASSERT_EQ(tray.items().size(), 1U);
    const TestTrayHost::Item registered = tray.items().front();
    tray.dropItem(registered);
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return !tray.items().empty(); }))
        << "the item the host dropped never registered again";
    EXPECT_EQ(tray.items().front().service, registered.service);
    EXPECT_EQ(tray.items().front().path, registered.path);
    EXPECT_EQ(logs.messagesStartingWith(kDropped),
              std::vector<std::string>{std::string(kDropped) + " while it runs (" +
                                       (registered.service + registered.path).toStdString() +
                                       "): registering it again"});
}

// The drop of an item whose program quit is no fault: it stays unregistered. Shown by a live item
// dropped after it, whose registration again comes after the gone one's would have.
TEST_F(StatusNotifierTrayHostWithAHost, AnItemThatHasGoneStaysUnregistered) {
    ASSERT_TRUE(hosts.present());

    std::optional<PrivateBusConnection> gone(std::in_place, daemon.address(), "gone");
    registerItem(gone->connection());
    PrivateBusConnection live(daemon.address(), "live");
    registerItem(live.connection());
    ASSERT_EQ(tray.items().size(), 2U);
    const TestTrayHost::Item goneItem = tray.items()[0];
    const TestTrayHost::Item liveItem = tray.items()[1];
    gone.reset();  // the item's program quit
    QDBusMessage whose = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "NameHasOwner");
    whose.setArguments({goneItem.service});
    ASSERT_TRUE(eventuallyWithQtEvents([&] {
        const QDBusMessage reply = recorder.connection().call(whose, QDBus::Block, 5000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().at(0).toBool();
    }));

    tray.dropItem(goneItem);
    tray.dropItem(liveItem);
    ASSERT_TRUE(eventuallyWithQtEvents([&] { return !tray.items().empty(); }));
    ASSERT_EQ(tray.items().size(), 1U);
    EXPECT_EQ(tray.items().front().service, liveItem.service);
    EXPECT_EQ(logs.messagesStartingWith(kDropped).size(), 1U);
}

}  // namespace
}  // namespace orvalen::platform
