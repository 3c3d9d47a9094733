// DisplayCaptures.cpp: see DisplayCaptures.h.
#include "DisplayCaptures.h"

#include <Capture/UnrecordedMonitors.h>
#include <Foundation/Log.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

namespace orvalen::app {
namespace {

using Rebuild = CaptureRebuildSequence::Rebuild;

constexpr std::string_view kCaptureUnavailable = "X11 capture unavailable: ";

// The screen's errors already say that capture is unavailable; the log line says it once.
std::string withoutPrefix(std::string_view text, std::string_view prefix) {
    return std::string(text.substr(text.rfind(prefix, 0) == 0 ? prefix.size() : 0));
}

}  // namespace

DisplayCaptures::DisplayCaptures(RecorderComponents& components, LifecycleSurfaces& surfaces,
                                 RecorderComponents::ScreenOpener openScreen,
                                 DisplayChangeSource watchDisplayChanges, PipelineStart pipelineStart)
    : components_(components),
      surfaces_(surfaces),
      openScreen_(std::move(openScreen)),
      watchDisplayChanges_(std::move(watchDisplayChanges)),
      pipelineStart_(std::move(pipelineStart)) {}

DisplayCaptures::~DisplayCaptures() {
    cancelRetry();
}

asio::awaitable<void> DisplayCaptures::rebuild(Rebuild first) {
    if (!sequence_.begin(first)) {
        co_return;  // remembered: runs once the rebuild under way has ended
    }
    for (std::optional<Rebuild> next = first; next; next = sequence_.next()) {
        isPipelineStartRunning_ = *next == Rebuild::pipelineStart;
        // Whether this rebuild is a retry after the first that found what it found: said once already.
        repeatsARetry_ = std::exchange(retryRuns_, false) && retriesInARow_ > 1;
        if (!repeatsARetry_ && *next == Rebuild::pipelineStart) {
            retriesInARow_ = 0;
        }
        try {
            if (isPipelineStartRunning_) {
                // A pending retry is overtaken: the start lists the displays anew.
                cancelRetry();
                co_await pipelineStart_();
            } else {
                co_await handleDisplayChange();
            }
        } catch (...) {
            // Neither throws by design; should one, the next rebuild must still run.
            LogUncaught{"[orvalen-recorder]"}(std::current_exception());
        }
        isPipelineStartRunning_ = false;
    }
}

void DisplayCaptures::rebuildLater(Rebuild rebuild) {
    asio::co_spawn(components_.mainExecutor(), this->rebuild(rebuild), LogUncaught{"[orvalen-recorder]"});
}

asio::awaitable<bool> DisplayCaptures::startCaptures() {
    std::vector<capture::DisplayInfo> displays;
    try {
        displays = co_await listDisplays();
    } catch (const capture::CaptureInterrupted& interrupted) {
        waitForScreen(interrupted.what());
        co_return false;
    } catch (const std::exception& error) {
        // A connection that failed is not used again: the next start or retry connects anew.
        closeScreen();
        log("[orvalen-recorder] ERROR: X11 capture unavailable: " +
            withoutPrefix(error.what(), kCaptureUnavailable));
        showDisplayError("X11 capture unavailable");
        co_return false;
    }
    if (displays.empty()) {
        log("[orvalen-recorder] ERROR: No displays found");
        showDisplayError("No displays found");
        co_return false;
    }
    log("[orvalen-recorder] Found " + std::to_string(displays.size()) +
        " display(s). Starting capture for ALL.");
    startCapturesOn(displays);
    co_return true;
}

void DisplayCaptures::prepareCaptures() {
    // The gate of this start may be new (the permission recheck makes one): it says whether
    // backpressure holds. Capturing again ends a pause that a lost stream caused.
    const bool heldBack = components_.backpressure()->isCurrentlyPaused();
    const auto captures = static_cast<std::int64_t>(components_.captures().size());
    surfaces_.mirror().update([heldBack, captures](status::RecorderFacts& facts) {
        if (heldBack) {
            facts.pauseReasons.insert(capture::PauseReason::backpressure);
        } else {
            facts.pauseReasons.erase(capture::PauseReason::backpressure);
        }
        facts.startUpReachedCapture = true;
        facts.captures = captures;
        if (captures > 0) {
            facts.streamLost = false;
            facts.streamRemedy.reset();
            facts.displayProblem.reset();
        }
    });
    for (const auto& capture : components_.captures()) {
        capture->setOnStreamError(lifetime_.weakly([this](capture::DisplayId) {
            // Until the rebuild captures again, every surface says why capture stopped.
            surfaces_.mirror().update([](status::RecorderFacts& facts) { facts.streamLost = true; });
            rebuildLater(Rebuild::displayChange);
        }));
        // Every reason in force holds the new captures too: a restart must not resume what the
        // user, a lock or a sleep paused.
        for (const capture::PauseReason reason : capture::kEveryPauseReason) {
            if (surfaces_.facts().pauseReasons.contains(reason)) {
                capture->pause(reason);
            }
        }
    }
}

void DisplayCaptures::watchDisplayChangesOnce() {
    if (watchingDisplayChanges_) {
        return;
    }
    watchingDisplayChanges_ = true;
    try {
        capture::ScreenParametersSignals& signals =
            components_.keepScreenParametersSignals(watchDisplayChanges_());
        signals.setHandler(lifetime_.weakly([this] {
            log("[orvalen-recorder] Display configuration changed");
            rebuildLater(Rebuild::displayChange);
        }));
    } catch (const std::exception& error) {
        log(std::string("[orvalen-recorder] WARNING: Display changes cannot be watched: ") + error.what());
    }
}

void DisplayCaptures::retryWithoutCapture() {
    if (components_.captures().empty() && !isWaitingForScreen_) {
        scheduleRetry();
    }
}

asio::awaitable<void> DisplayCaptures::handleDisplayChange() {
    // A pending retry is overtaken: this handling lists the displays anew.
    cancelRetry();
    if (!repeatsARetry_) {
        log("[orvalen-recorder] Handling display change...");
    }
    if (components_.captureStore() == nullptr || components_.backpressure() == nullptr) {
        co_return;  // no pipeline to capture into: the next pipeline start lists the displays itself
    }

    std::vector<capture::DisplayInfo> displays;
    try {
        displays = co_await listDisplays();
    } catch (const capture::CaptureInterrupted& interrupted) {
        waitForScreen(interrupted.what());
        co_return;
    } catch (const std::exception& error) {
        // The old captures keep running. Without any, a failed connection is dropped so that the
        // retry connects anew.
        if (components_.captures().empty()) {
            closeScreen();
        }
        sayWhyNoCapture(std::string("[orvalen-recorder] ERROR: Cannot re-enumerate displays: ") +
                        error.what());
        showDisplayError("Display enumeration failed");
        scheduleRetry();
        co_return;
    }
    if (displays.empty()) {
        sayWhyNoCapture("[orvalen-recorder] WARNING: No displays found after change \u2014 will retry");
        components_.stopCaptures();
        showDisplayError("No displays found");
        showDisplayCount(0);
        scheduleRetry();
        co_return;
    }

    components_.stopCaptures();
    startCapturesOn(displays);
    prepareCaptures();
    const std::size_t count = components_.captures().size();
    if (count == 0) {
        sayWhyNoCapture("[orvalen-recorder] WARNING: All capture creations failed \u2014 will retry");
        showDisplayError("Failed to start capture");
        showDisplayCount(0);
        scheduleRetry();
        co_return;
    }
    // Capturing again mends what the displays caused (prepareCaptures() recorded it).
    retriesInARow_ = 0;
    whyNoCaptureSaid_.reset();
    showDisplayCount(count);
    log("[orvalen-recorder] Display change handled. Now capturing " + std::to_string(count) + " display(s).");
}

asio::awaitable<std::vector<capture::DisplayInfo>> DisplayCaptures::listDisplays() {
    capture::ScreenCapture* screen = co_await components_.openScreen(openScreen_);
    if (remedyWatched_ != screen) {
        remedyWatched_ = screen;
        screen->setOnRemedyChanged(lifetime_.weakly([this] { showRemedy(); }));
    }
    std::vector<capture::DisplayInfo> displays = screen->listDisplays();
    isWaitingForScreen_ = false;
    // A screen cast records the monitors the person chose: the others are named on every surface.
    std::vector<std::string> notRecorded;
    if (const std::optional<std::vector<capture::DisplayInfo>> desktop = screen->desktopMonitors()) {
        notRecorded = capture::unrecordedMonitors(*desktop, displays);
    }
    surfaces_.mirror().update(
        [&notRecorded](status::RecorderFacts& facts) { facts.monitorsNotRecorded = std::move(notRecorded); });
    co_return displays;
}

void DisplayCaptures::startCapturesOn(const std::vector<capture::DisplayInfo>& displays) {
    for (const capture::DisplayInfo& display : displays) {
        try {
            components_.startCapture(display);
        } catch (const std::exception& error) {
            log("[orvalen-recorder] ERROR: Failed to start capture for display " +
                std::to_string(display.id) + ": " + error.what());
        }
    }
}

void DisplayCaptures::showDisplayError(const std::string& message) {
    const auto captures = static_cast<std::int64_t>(components_.captures().size());
    surfaces_.mirror().update([captures, &message](status::RecorderFacts& facts) {
        facts.startUpReachedCapture = true;
        facts.captures = captures;
        facts.displayProblem = message;
    });
}

void DisplayCaptures::waitForScreen(const std::string& why) {
    if (!isWaitingForScreen_) {
        log("[orvalen-recorder] Capture waits for the screen to come back: " + why);
    }
    isWaitingForScreen_ = true;
    // Every surface says the screen's stream is lost, and what brings it back: no display error.
    const capture::ScreenCapture* screen = components_.screen();
    std::optional<capture::ScreenRemedy> remedy = screen != nullptr ? screen->remedy() : std::nullopt;
    surfaces_.mirror().update([&remedy](status::RecorderFacts& facts) {
        facts.startUpReachedCapture = true;
        facts.streamLost = true;
        facts.streamRemedy = std::move(remedy);
        facts.displayProblem.reset();
    });
}

void DisplayCaptures::closeScreen() {
    remedyWatched_ = nullptr;  // a screen opened later may take its place, and is watched anew
    components_.closeScreen();
}

void DisplayCaptures::showRemedy() {
    const capture::ScreenCapture* screen = components_.screen();
    if (!isWaitingForScreen_ || screen == nullptr || screen != remedyWatched_) {
        return;  // a screen that captures needs nothing; one closed since says nothing more
    }
    std::optional<capture::ScreenRemedy> remedy = screen->remedy();
    surfaces_.mirror().update(
        [&remedy](status::RecorderFacts& facts) { facts.streamRemedy = std::move(remedy); });
}

void DisplayCaptures::showDisplayCount(std::size_t count) {
    const auto displayCount = static_cast<std::int64_t>(count);
    if (status::TrayController* tray = surfaces_.tray()) {
        tray->updateDisplayCount(displayCount);
    }
    surfaces_.viewModel().updateDisplayCountTelemetry(displayCount);
}

void DisplayCaptures::scheduleRetry() {
    cancelRetry();
    retryTask_ = MainActorTask::start(
        components_.mainExecutor(),
        [](DisplayCaptures* self) -> asio::awaitable<void> {
            // A cancellation ends the wait with an error, and the task with it.
            co_await self->components_.clock().sleepFor(kRetryDelay);
            self->retryTask_.reset();
            // The first retry says so; the later ones only what they find that was not said yet.
            if (++self->retriesInARow_ == 1) {
                log("[orvalen-recorder] Retrying display enumeration...");
            }
            self->retryRuns_ = true;
            co_await self->rebuild(Rebuild::displayChange);
        }(this),
        "[orvalen-recorder]");
}

void DisplayCaptures::sayWhyNoCapture(const std::string& line) {
    if (!repeatsARetry_ || whyNoCaptureSaid_ != line) {
        log(line);
    }
    whyNoCaptureSaid_ = line;
}

void DisplayCaptures::cancelRetry() {
    if (retryTask_) {
        retryTask_->cancel();
        retryTask_.reset();
    }
}

}  // namespace orvalen::app
