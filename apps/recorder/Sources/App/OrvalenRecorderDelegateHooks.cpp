// OrvalenRecorderDelegateHooks.cpp: the steps of the lifecycle that the pipeline and the wiring
// call but that belong to the parts built next: the handling of a display change (reached from the
// display-change source, a capture's stream error and the display retry, one at a time with the
// pipeline starts), the repairs and the permission recheck. Until they are filled, a display change
// leaves the captures as they are, and the actions that lead here do nothing.
#include "OrvalenRecorderDelegate.h"

namespace orvalen::app {

asio::awaitable<void> OrvalenRecorderDelegate::handleDisplayChange() {
    co_return;
}

asio::awaitable<void> OrvalenRecorderDelegate::repairPythonEnvironment() {
    co_return;
}

void OrvalenRecorderDelegate::repairCLIInstallation() {}

void OrvalenRecorderDelegate::handlePermissionRecheck() {}

}  // namespace orvalen::app
