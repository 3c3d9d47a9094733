// PrivateBusConnection.h: a QtDBus connection to a test's private bus (testing::PrivateDBusDaemon)
// under a name of its own, disconnected when it goes, so one test's connections never leak into
// the next. The test gives it to the adapter under test as the session or the system bus.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <string>

namespace orvalen::testing {

class PrivateBusConnection {
public:
    // Connects at once; connection().isConnected() says whether that worked.
    PrivateBusConnection(const std::string& busAddress, const QString& name);
    ~PrivateBusConnection();
    PrivateBusConnection(const PrivateBusConnection&) = delete;
    PrivateBusConnection& operator=(const PrivateBusConnection&) = delete;

    QDBusConnection& connection() { return connection_; }

private:
    QString name_;
    QDBusConnection connection_;
};

}  // namespace orvalen::testing
