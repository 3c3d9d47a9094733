// OrvalenRecorderDelegateHooks.cpp: the steps of the lifecycle that the start-up and the wiring
// call but that belong to the parts built next: the asset task and the inference start, the
// pipeline start (which builds through RecorderComponents), the repairs and the permission
// recheck. Until they are filled, the asset task leaves the outcome pending, the pipeline start
// builds nothing, and the actions that lead here do nothing.
#include "OrvalenRecorderDelegate.h"

namespace orvalen::app {

void OrvalenRecorderDelegate::startAssetTask() {}

asio::awaitable<void> OrvalenRecorderDelegate::startPipeline() {
    co_return;
}

asio::awaitable<void> OrvalenRecorderDelegate::repairPythonEnvironment() {
    co_return;
}

void OrvalenRecorderDelegate::repairCLIInstallation() {}

void OrvalenRecorderDelegate::handlePermissionRecheck() {}

}  // namespace orvalen::app
