// OrvalenWindowController.h: the holder of the work-summary (artifact) window and its view model.
// No window is built for it yet: `window` stays empty until one is. Main thread; the view model
// outlives the controller.
#pragma once

#include <ConsolePages/OrvalenWindowViewModel.h>

#include <QWidget>

#include <memory>

namespace orvalen::console {

struct OrvalenWindowController {
    explicit OrvalenWindowController(OrvalenWindowViewModel& viewModel) : viewModel(viewModel) {}

    std::unique_ptr<QWidget> window;
    OrvalenWindowViewModel& viewModel;
};

}  // namespace orvalen::console
