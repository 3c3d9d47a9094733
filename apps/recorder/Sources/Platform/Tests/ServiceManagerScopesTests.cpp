// ServiceManagerScopesTests.cpp: transient scopes from the user's systemd, against a private
// dbus-daemon on which the test plays the user manager (org.freedesktop.systemd1): what reaches it
// over the wire, the second ask of a manager that knows no idle weight, and its refusals. The
// manager answers on the test's thread while the adapter's call waits on another, as the bridge
// adapter's strand does. That the scope then holds the process is the manager's part: no user
// manager runs on the machines these tests run on.
#include <Platform/ServiceManagerScopes.systemd.adapter.h>

#include <Foundation/LoweredScheduling.h>
#include <OrvalenTestSupport/PrivateDBusDaemon.h>
#include <RecorderTestSupport/PrivateBusConnection.h>
#include <RecorderTestSupport/QtEvents.h>
#include <RecorderTestSupport/ServedDBusObject.h>

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::platform {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBusConnection;
using testing::ServedDBusObject;

// One StartTransientUnit call as the played manager received it.
struct TransientUnitCall {
    std::string name;
    std::string mode;
    std::map<std::string, QVariant> properties;  // PIDs as a QList<uint>, the rest as sent
    std::string propertiesSignature;
    std::string auxiliarySignature;
    int auxiliaryUnits = -1;
};

// How the played manager answers: with a job, or with an error; optionally refusing weight 0 as
// systemd before 252 does.
struct ManagerPlay {
    bool refusesIdleWeight = false;
    const char* error = nullptr;  // every call fails with it
};

class PlayedUserManager {
public:
    PlayedUserManager(const std::string& busAddress, ManagerPlay play)
        : bus_(busAddress, "played-user-manager"), play_(play) {
        object_ = std::make_unique<ServedDBusObject>(
            QStringLiteral("org.freedesktop.systemd1.Manager"),
            QStringLiteral("<interface name=\"org.freedesktop.systemd1.Manager\"/>"),
            [this](const QDBusMessage& call) { answer(call); });
        EXPECT_TRUE(bus_.connection().registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"),
                                                            object_.get()));
        EXPECT_TRUE(bus_.connection().registerService(QStringLiteral("org.freedesktop.systemd1")));
    }

    std::vector<TransientUnitCall> calls;

private:
    void answer(const QDBusMessage& call) {
        if (call.member() != QStringLiteral("StartTransientUnit") || call.arguments().size() != 4) {
            bus_.connection().send(call.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("not played")));
            return;
        }
        TransientUnitCall received;
        received.name = call.arguments()[0].toString().toStdString();
        received.mode = call.arguments()[1].toString().toStdString();
        const QDBusArgument properties = call.arguments()[2].value<QDBusArgument>();
        received.propertiesSignature = properties.currentSignature().toStdString();
        properties.beginArray();
        while (!properties.atEnd()) {
            QString name;
            QDBusVariant value;
            properties.beginStructure();
            properties >> name >> value;
            properties.endStructure();
            QVariant variant = value.variant();
            if (variant.canConvert<QDBusArgument>()) {
                variant = QVariant::fromValue(qdbus_cast<QList<uint>>(variant.value<QDBusArgument>()));
            }
            received.properties[name.toStdString()] = variant;
        }
        properties.endArray();
        const QDBusArgument auxiliary = call.arguments()[3].value<QDBusArgument>();
        received.auxiliarySignature = auxiliary.currentSignature().toStdString();
        received.auxiliaryUnits = 0;
        auxiliary.beginArray();
        while (!auxiliary.atEnd()) {  // the adapter sends none: each would count, unread
            QVariant unit;
            auxiliary >> unit;
            ++received.auxiliaryUnits;
        }
        auxiliary.endArray();
        calls.push_back(received);

        const qulonglong weight = received.properties["CPUWeight"].toULongLong();
        if (play_.error != nullptr) {
            bus_.connection().send(call.createErrorReply(QString::fromLatin1(play_.error),
                                                         QStringLiteral("refused by the test")));
        } else if (play_.refusesIdleWeight && weight == 0) {
            bus_.connection().send(
                call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                      QStringLiteral("Value specified in CPUWeight is out of range")));
        } else {
            bus_.connection().send(call.createReply(
                QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/7")))));
        }
    }

    PrivateBusConnection bus_;
    ManagerPlay play_;
    std::unique_ptr<ServedDBusObject> object_;
};

// One start as the bridge adapter makes it: on another thread, while this one serves the manager.
bridge::ScopeOutcome startOffThisThread(SystemdServiceManagerScopes& scopes,
                                        const bridge::ScopeRequest& request) {
    std::future<bridge::ScopeOutcome> outcome =
        std::async(std::launch::async, [&] { return scopes.startScope(request); });
    EXPECT_TRUE(testing::eventuallyWithQtEvents(
        [&] { return outcome.wait_for(0s) == std::future_status::ready; }, 10s));
    return outcome.get();
}

const bridge::ScopeRequest kRequest{"orvalen-analysis-4242.scope", "-.slice", "the model bridge", 4242,
                                    kIdleCpuWeight};

TEST(SystemdServiceManagerScopes, AScopeIsAskedForWithTheProcessItsSliceAndItsWeight) {
    struct Case {
        const char* name;
        ManagerPlay play;
        std::uint64_t askedWeight;
        std::vector<qulonglong> weightsSent;
        bridge::ScopeOutcome expected;
    };
    const Case cases[] = {
        {"a manager that knows idle", {}, kIdleCpuWeight, {0}, {true, kIdleCpuWeight, ""}},
        {"an older manager refuses idle and takes the lowest weight",
         {true, nullptr},
         kIdleCpuWeight,
         {0, 1},
         {true, 1, ""}},
        {"a weight other than idle is asked for once", {true, nullptr}, 10, {10}, {true, 10, ""}},
        {"a refusal",
         {false, "org.freedesktop.DBus.Error.AccessDenied"},
         kIdleCpuWeight,
         {0},
         {false, kIdleCpuWeight, "org.freedesktop.DBus.Error.AccessDenied: refused by the test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::qtTestApplication();
        testing::PrivateDBusDaemon daemon;
        PlayedUserManager manager(daemon.address(), c.play);
        PrivateBusConnection recorderBus(daemon.address(), "recorder-session-bus");
        SystemdServiceManagerScopes scopes(recorderBus.connection());
        bridge::ScopeRequest request = kRequest;
        request.cpuWeight = c.askedWeight;

        const bridge::ScopeOutcome outcome = startOffThisThread(scopes, request);
        EXPECT_EQ(outcome.started, c.expected.started);
        EXPECT_EQ(outcome.cpuWeight, c.expected.cpuWeight);
        EXPECT_EQ(outcome.failure, c.expected.failure);
        ASSERT_EQ(manager.calls.size(), c.weightsSent.size());
        for (std::size_t i = 0; i < manager.calls.size(); ++i) {
            const TransientUnitCall& call = manager.calls[i];
            EXPECT_EQ(call.name, "orvalen-analysis-4242.scope");
            EXPECT_EQ(call.mode, "fail");
            EXPECT_EQ(call.propertiesSignature, "a(sv)");
            EXPECT_EQ(call.auxiliarySignature, "a(sa(sv))");
            EXPECT_EQ(call.auxiliaryUnits, 0);
            auto properties = call.properties;
            EXPECT_EQ(properties["PIDs"].value<QList<uint>>(), QList<uint>{4242});
            EXPECT_EQ(properties["CPUWeight"].typeId(), QMetaType::ULongLong) << "sent as D-Bus type t";
            EXPECT_EQ(properties["CPUWeight"].toULongLong(), c.weightsSent[i]);
            EXPECT_EQ(properties["Slice"].toString(), QStringLiteral("-.slice"));
            EXPECT_EQ(properties["Description"].toString(), QStringLiteral("the model bridge"));
            EXPECT_EQ(properties["CollectMode"].toString(), QStringLiteral("inactive-or-failed"));
            EXPECT_EQ(properties.size(), 5u);
        }
    }
}

TEST(SystemdServiceManagerScopes, WithoutAUserManagerOrABusTheAnswerIsAFailureAtOnce) {
    testing::qtTestApplication();
    testing::PrivateDBusDaemon daemon;
    PrivateBusConnection recorderBus(daemon.address(), "recorder-session-bus");
    SystemdServiceManagerScopes noManager(recorderBus.connection());
    const auto started = std::chrono::steady_clock::now();
    const bridge::ScopeOutcome outcome = startOffThisThread(noManager, kRequest);
    EXPECT_FALSE(outcome.started);
    EXPECT_TRUE(outcome.failure.starts_with("org.freedesktop.DBus.Error.NameHasNoOwner: "))
        << outcome.failure;
    EXPECT_LT(std::chrono::steady_clock::now() - started, SystemdServiceManagerScopes::kCallTimeout);

    SystemdServiceManagerScopes noBus(QDBusConnection(QStringLiteral("never-connected")));
    const bridge::ScopeOutcome withoutBus = noBus.startScope(kRequest);
    EXPECT_FALSE(withoutBus.started);
    EXPECT_EQ(withoutBus.failure, "no session bus");
}

}  // namespace
}  // namespace orvalen::platform
