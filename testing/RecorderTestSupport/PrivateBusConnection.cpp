#include "PrivateBusConnection.h"

namespace orvalen::testing {

PrivateBusConnection::PrivateBusConnection(const std::string& busAddress, const QString& name)
    : name_(name), connection_(QDBusConnection::connectToBus(QString::fromStdString(busAddress), name)) {}

PrivateBusConnection::~PrivateBusConnection() {
    QDBusConnection::disconnectFromBus(name_);
}

}  // namespace orvalen::testing
