// ConsoleWindowController.h: owns the Trust Console's one window and brings it forward on
// request. The recorder's start-up makes one controller over the shared view model and calls
// open() whenever the console is to be shown; the user closes the window with its close button,
// which only hides it: the next open() shows the same window where the person left it (the place
// it had when it was hidden), on the section last selected (that lives in the view model). The
// window is made on the first open(): 880 by 560, at least 760 by 520, centred on its screen once,
// with close and maximise buttons but none to
// minimise, titled "Orvalen". Whether it shows the onboarding's first-run view or the console is
// settled when it is opened anew (or by openFirstRun()); while it stays shown, the first-run view
// gives way to the console live but never takes a page away. Main thread; the view model outlives
// the controller.
#pragma once

#include <QObject>
#include <QPoint>

#include <optional>

#include <ConsolePages/ApplicationVersion.h>
#include <ConsolePages/ConsolePageServices.h>
#include <ConsolePages/ConsoleViewModel.h>
#include <ConsolePages/ConsoleWindowController.port.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace orvalen::console {

class ConsoleRootView;

struct ConsoleWindowOptions {
    // At the sidebar's foot (none: no version line); this build's unless a test gives another.
    std::optional<std::string> versionText = thisBuildVersionText();
    std::chrono::milliseconds pageTransition{200};
};

class ConsoleWindowController final : public ConsoleWindowControllerPort {
public:
    static constexpr int kWidth = 880;
    static constexpr int kHeight = 560;

    // `pages` are what the pages use beyond the view model; the composition root gives them.
    explicit ConsoleWindowController(ConsoleViewModel& viewModel, ConsoleWindowOptions options = {},
                                     ConsolePageServices pages = {});
    ~ConsoleWindowController() override;
    ConsoleWindowController(const ConsoleWindowController&) = delete;
    ConsoleWindowController& operator=(const ConsoleWindowController&) = delete;

    // Refreshes the recommended set-up, then shows the window (centred the first time, where it was
    // left after that), in front and active.
    void open() override;
    // As open(), on the first-run view when the onboarding calls for it, whatever the window shows.
    void openFirstRun() override;

    // The window; null before the first open().
    QWidget* window() const { return window_.get(); }

private:
    void bringForward(bool firstRunAsked);
    void centre();

    ConsoleViewModel& viewModel_;
    ConsoleWindowOptions options_;
    ConsolePageServices pages_;
    std::unique_ptr<QWidget> window_;
    ConsoleRootView* rootView_ = nullptr;  // the window's child
    // Where the window was when it was last hidden; none before.
    std::unique_ptr<QObject> placeKeeper_;
    std::optional<QPoint> leftAt_;
};

}  // namespace orvalen::console
