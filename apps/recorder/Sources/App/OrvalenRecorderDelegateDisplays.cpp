// OrvalenRecorderDelegateDisplays.cpp: the captures rebuilt when the displays change. A display
// connected, disconnected or reconfigured (the display-change source), a capture whose stream failed
// and the display retry all lead here: every capture stops and one starts per display listed now,
// also on the displays that did not change; the stores, the queue, the analyzer and the machine's
// hooks stay as the pipeline start left them.
//
// A handling that ends with no capture (the displays cannot be listed, there is none, or none
// starts) retries 3 seconds later on the main actor's clock, and again after that, until a capture
// runs; any other display change or pipeline start overtakes a pending retry. A screen that comes
// back by itself (Wayland's screen cast being restored) is not retried: it announces its return
// with a display change. Handlings and pipeline starts run one at a time (CaptureRebuildSequence):
// a change that arrives meanwhile is handled once more afterwards. The new captures are held by every pause reason in force, and the
// status follows the status rule. Main actor only; nothing is thrown.
#include "OrvalenRecorderDelegate.h"

#include <Foundation/Log.h>

#include <algorithm>
#include <exception>
#include <string>

namespace orvalen::app {
namespace {

constexpr auto kDisplayRetryDelay = std::chrono::seconds(3);

}  // namespace

asio::awaitable<void> OrvalenRecorderDelegate::handleDisplayChange() {
    // A pending retry is overtaken: this handling lists the displays anew.
    cancelDisplayRetry();
    log("[orvalen-recorder] Handling display change...");
    if (components_.captureStore() == nullptr || components_.backpressure() == nullptr) {
        co_return;  // no pipeline to capture into: the next pipeline start lists the displays itself
    }

    std::vector<capture::DisplayInfo> displays;
    try {
        displays = co_await enumerateDisplays();
    } catch (const capture::CaptureInterrupted& interrupted) {
        waitForScreen(interrupted.what());
        co_return;
    } catch (const std::exception& error) {
        // The old captures keep running. Without any, a failed connection is dropped so that the
        // retry connects anew.
        if (components_.captures().empty()) {
            components_.closeScreen();
        }
        log(std::string("[orvalen-recorder] ERROR: Cannot re-enumerate displays: ") + error.what());
        showDisplayError("Display enumeration failed");
        scheduleDisplayRetry();
        co_return;
    }
    if (displays.empty()) {
        log("[orvalen-recorder] WARNING: No displays found after change \u2014 will retry");
        components_.stopCaptures();
        showDisplayError("No displays found");
        showDisplayCount(0);
        scheduleDisplayRetry();
        co_return;
    }

    components_.stopCaptures();
    startCapturesOn(displays);
    prepareCaptures();
    const std::size_t count = components_.captures().size();
    if (count == 0) {
        log("[orvalen-recorder] WARNING: All capture creations failed \u2014 will retry");
        showDisplayError("Failed to start capture");
        showDisplayCount(0);
        scheduleDisplayRetry();
        co_return;
    }
    // Capturing again mends what the displays caused (prepareCaptures() recorded it).
    showDisplayCount(count);
    log("[orvalen-recorder] Display change handled. Now capturing " + std::to_string(count) + " display(s).");
}

asio::awaitable<std::vector<capture::DisplayInfo>> OrvalenRecorderDelegate::enumerateDisplays() {
    capture::ScreenCapture* screen = co_await components_.openScreen(platform_.openScreen);
    std::vector<capture::DisplayInfo> displays = screen->listDisplays();
    isWaitingForScreen_ = false;
    // A screen cast records the monitors the person chose: the others are named on every surface.
    const std::int64_t desktopMonitors = screen->desktopMonitorCount();
    const std::int64_t notRecorded =
        std::max<std::int64_t>(0, desktopMonitors - static_cast<std::int64_t>(displays.size()));
    mirror_.update([notRecorded](status::RecorderFacts& facts) { facts.monitorsNotRecorded = notRecorded; });
    co_return displays;
}

void OrvalenRecorderDelegate::startCapturesOn(const std::vector<capture::DisplayInfo>& displays) {
    for (const capture::DisplayInfo& display : displays) {
        try {
            components_.startCapture(display);
        } catch (const std::exception& error) {
            log("[orvalen-recorder] ERROR: Failed to start capture for display " +
                std::to_string(display.id) + ": " + error.what());
        }
    }
}

void OrvalenRecorderDelegate::showDisplayError(const std::string& message) {
    mirror_.update([this, &message](status::RecorderFacts& facts) {
        facts.startUpReachedCapture = true;
        facts.captures = static_cast<std::int64_t>(components_.captures().size());
        facts.displayProblem = message;
    });
}

void OrvalenRecorderDelegate::waitForScreen(const std::string& why) {
    if (!isWaitingForScreen_) {
        log("[orvalen-recorder] Capture waits for the screen to come back: " + why);
    }
    isWaitingForScreen_ = true;
    // Every surface says the screen's stream is lost and comes back by itself: no display error.
    mirror_.update([](status::RecorderFacts& facts) {
        facts.startUpReachedCapture = true;
        facts.streamLost = true;
        facts.displayProblem.reset();
    });
}

void OrvalenRecorderDelegate::showDisplayCount(std::size_t count) {
    const auto displayCount = static_cast<std::int64_t>(count);
    if (menuBar_) {
        menuBar_->updateDisplayCount(displayCount);
    }
    trustCenterViewModel_->updateDisplayCountTelemetry(displayCount);
}

void OrvalenRecorderDelegate::scheduleDisplayRetry() {
    cancelDisplayRetry();
    displayRetryTask_ = MainActorTask::start(
        mainExecutor(),
        [](OrvalenRecorderDelegate* self) -> asio::awaitable<void> {
            // A cancellation ends the wait with an error, and the task with it.
            co_await self->components_.clock().sleepFor(kDisplayRetryDelay);
            self->displayRetryTask_.reset();
            log("[orvalen-recorder] Retrying display enumeration...");
            co_await self->runCaptureRebuilds(CaptureRebuildSequence::Rebuild::displayChange);
        }(this),
        "[orvalen-recorder]");
}

void OrvalenRecorderDelegate::cancelDisplayRetry() {
    if (displayRetryTask_) {
        displayRetryTask_->cancel();
        displayRetryTask_.reset();
    }
}

}  // namespace orvalen::app
