// RecorderSurfaces.h: how the application delegate makes what the user sees of the recorder: the
// Trust Console's view model (at construction), and at launch the menu bar, the console's window
// controller and the pipeline monitor. The program passes the real parts; tests pass recording
// fakes, so the delegate's wiring is tested without a tray or a window.
#pragma once

#include <Console/TrustCenterViewModel.port.h>
#include <Console/TrustCenterWindowController.port.h>
#include <Status/MenuBarController.port.h>
#include <Status/PipelineMonitor.port.h>

#include <functional>
#include <memory>

namespace orvalen::app {

struct RecorderSurfaces {
    std::function<std::unique_ptr<console::TrustCenterViewModelPort>()> viewModel;
    std::function<std::unique_ptr<status::MenuBarController>()> menuBar;
    // The view model outlives the controller.
    std::function<std::unique_ptr<console::TrustCenterWindowControllerPort>(console::TrustCenterViewModelPort&)>
        windowController;
    std::function<std::unique_ptr<status::PipelineMonitor>()> pipelineMonitor;
};

}  // namespace orvalen::app
