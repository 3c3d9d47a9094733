// TestLogindTests.cpp: the logind that tests play, called as the recorder calls it: blocking calls
// from the test's own thread, which only a service on a thread of its own can answer.
#include <RecorderTestSupport/TestLogind.h>

#include <OrvalenTestSupport/PrivateDBusDaemon.h>
#include <RecorderTestSupport/PrivateBusConnection.h>
#include <RecorderTestSupport/QtEvents.h>

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <optional>

namespace orvalen::testing {
namespace {

QDBusMessage callManager(QDBusConnection& bus, const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, 5000);
}

TEST(TestLogind, AnswersSessionLookupsWhileTheCallerBlocks) {
    qtTestApplication();
    PrivateDBusDaemon daemon;
    TestLogind logind(daemon.address());
    PrivateBusConnection bus(daemon.address(), "caller");
    for (const auto& [method, argument] :
         {std::pair<QString, QVariant>{"GetSession", QStringLiteral("auto")},
          std::pair<QString, QVariant>{"GetSessionByPID", QVariant::fromValue(quint32{4242})}}) {
        SCOPED_TRACE(method.toStdString());
        const QDBusMessage reply = callManager(bus.connection(), method, {argument});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(qdbus_cast<QDBusObjectPath>(reply.arguments().at(0)).path(), TestLogind::sessionPath());
    }
    EXPECT_THROW(TestLogind second(daemon.address()), std::runtime_error) << "logind's name is taken";
}

TEST(TestLogind, AnInhibitorIsReleasedWhenItsHolderClosesTheLastCopy) {
    qtTestApplication();
    PrivateDBusDaemon daemon;
    TestLogind logind(daemon.address());
    PrivateBusConnection bus(daemon.address(), "caller");
    const QVariantList arguments = {"sleep", "Someone", "Because", "delay"};
    {
        std::optional<QDBusMessage> reply = callManager(bus.connection(), "Inhibit", arguments);
        ASSERT_EQ(reply->type(), QDBusMessage::ReplyMessage) << reply->errorMessage().toStdString();
        std::optional<QDBusUnixFileDescriptor> held =
            qdbus_cast<QDBusUnixFileDescriptor>(reply->arguments().at(0));
        ASSERT_TRUE(held->isValid());
        ASSERT_EQ(logind.inhibitorCount(), 1U);
        EXPECT_FALSE(logind.inhibitorReleased(0)) << "logind must not count its own copy";
        held.reset();
        reply.reset();
    }
    // QtDBus frees its own copies of the reply in later event-loop turns.
    EXPECT_TRUE(eventuallyWithQtEvents([&] { return logind.inhibitorReleased(0); }));

    logind.refuseInhibit(true);
    const QDBusMessage refused = callManager(bus.connection(), "Inhibit", arguments);
    EXPECT_EQ(refused.errorName(), "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(logind.inhibitorCount(), 1U);
    ASSERT_EQ(logind.inhibitRequests().size(), 2U);
    const TestLogind::InhibitRequest& request = logind.inhibitRequests()[1];
    EXPECT_EQ((std::vector<std::string>{request.what, request.who, request.why, request.mode}),
              (std::vector<std::string>{"sleep", "Someone", "Because", "delay"}));
}

TEST(TestLogind, TheSessionsHintsAreReadWithTheirTypes) {
    qtTestApplication();
    PrivateDBusDaemon daemon;
    TestLogind logind(daemon.address());
    PrivateBusConnection bus(daemon.address(), "caller");
    const auto get = [&](const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.login1", TestLogind::sessionPath(), "org.freedesktop.DBus.Properties", "Get");
        call << QStringLiteral("org.freedesktop.login1.Session") << name;
        return bus.connection().call(call, QDBus::Block, 5000);
    };
    QDBusMessage reply = get("LockedHint");
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QDBusVariant>(reply.arguments().at(0)).variant(), QVariant(false));
    EXPECT_EQ(get("NoSuchHint").errorName(), "org.freedesktop.DBus.Error.UnknownProperty");

    logind.setSessionProperty("IdleSinceHintMonotonic", QVariant::fromValue(quint64{1234}));
    reply = get("IdleSinceHintMonotonic");
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(qdbus_cast<QDBusVariant>(reply.arguments().at(0)).variant().toULongLong(), 1234U);
    EXPECT_EQ(qdbus_cast<QDBusVariant>(reply.arguments().at(0)).variant().metaType(),
              QMetaType::fromType<quint64>());
}

}  // namespace
}  // namespace orvalen::testing
