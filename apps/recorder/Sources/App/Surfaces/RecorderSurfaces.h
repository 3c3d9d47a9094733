// RecorderSurfaces.h: how the application delegate makes what the user sees of the recorder: the
// Trust Console's view model (at construction), and at launch the tray, the console's window
// controller and the pipeline monitor. The program passes the real parts; tests pass recording
// fakes, so the delegate's wiring is tested without a tray or a window. The tray and the
// monitor get the delegate's runtime (SurfaceServices), on which their timers run.
#pragma once

#include <App/RecorderApplication.port.h>
#include <ConsolePages/ConsoleViewModel.port.h>
#include <ConsolePages/ConsoleWindowController.port.h>
#include <Status/TrayController.port.h>
#include <Status/PipelineMonitor.port.h>
#include <Foundation/Actor.h>
#include <Foundation/MainActor.port.h>
#include <Foundation/TaskClock.h>

#include <functional>
#include <memory>

namespace orvalen::app {

// What the delegate lends the surfaces and the platform's parts it makes; all of it outlives them.
struct SurfaceServices {
    Executor executor;  // the runtime's pool
    TaskClock& clock;
    MainActor& mainActor;
    RecorderApplication& application;
};

struct RecorderSurfaces {
    std::function<std::unique_ptr<console::ConsoleViewModelPort>()> viewModel;
    std::function<std::unique_ptr<status::TrayController>(const SurfaceServices&)> tray;
    // The view model outlives the controller.
    std::function<std::unique_ptr<console::ConsoleWindowControllerPort>(console::ConsoleViewModelPort&)>
        windowController;
    std::function<std::unique_ptr<status::PipelineMonitor>(const SurfaceServices&)> pipelineMonitor;
};

}  // namespace orvalen::app
