// TestTrayHostTests.cpp: the tray host that tests play, asked as Qt's tray icon asks it: whether a
// host runs (a property read while the asker blocks), then the registration in either form items use.
#include <RecorderTestSupport/TestTrayHost.h>

#include <OrvalenTestSupport/PrivateDBusDaemon.h>
#include <RecorderTestSupport/PrivateBusConnection.h>
#include <RecorderTestSupport/QtEvents.h>

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVariant>

namespace orvalen::testing {
namespace {

QDBusMessage callWatcher(QDBusConnection& bus, const QString& interface, const QString& method,
                         const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher",
                                                       "/StatusNotifierWatcher", interface, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, 5000);
}

TEST(TestTrayHost, SaysAHostRunsAndKeepsItemsRegisteredEitherWay) {
    qtTestApplication();
    PrivateDBusDaemon daemon;
    TestTrayHost tray(daemon.address());
    PrivateBusConnection item(daemon.address(), "item");
    const QDBusMessage host =
        callWatcher(item.connection(), "org.freedesktop.DBus.Properties", "Get",
                    {"org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"});
    ASSERT_EQ(host.type(), QDBusMessage::ReplyMessage) << host.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QDBusVariant>(host.arguments().at(0)).variant(), QVariant(true));

    ASSERT_EQ(callWatcher(item.connection(), "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                          {"org.kde.StatusNotifierItem-42-1"})
                  .type(),
              QDBusMessage::ReplyMessage);
    ASSERT_EQ(callWatcher(item.connection(), "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                          {"/org/ayatana/NotificationItem/x"})
                  .type(),
              QDBusMessage::ReplyMessage);
    const std::vector<TestTrayHost::Item> items = tray.items();
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].service, "org.kde.StatusNotifierItem-42-1");
    EXPECT_EQ(items[0].path, "/StatusNotifierItem");
    EXPECT_EQ(items[1].service, item.connection().baseService()) << "a path names the caller's own item";
    EXPECT_EQ(items[1].path, "/org/ayatana/NotificationItem/x");
}

}  // namespace
}  // namespace orvalen::testing
