// OrvalenRecorderDelegateHooks.cpp: the steps of the lifecycle that the wiring calls but that belong
// to the parts built next: the repairs and the permission recheck. Until they are filled, the
// actions that lead here do nothing.
#include "OrvalenRecorderDelegate.h"

namespace orvalen::app {

asio::awaitable<void> OrvalenRecorderDelegate::repairPythonEnvironment() {
    co_return;
}

void OrvalenRecorderDelegate::repairCLIInstallation() {}

void OrvalenRecorderDelegate::handlePermissionRecheck() {}

}  // namespace orvalen::app
