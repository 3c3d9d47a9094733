// DisplayCaptures.h: the captures, one per display listed, and every rebuild of them. A pipeline
// start (the delegate's, handed in) and a display change (the display-change source, a capture whose
// stream failed, the display retry) both stop every capture and start new ones, so they run one at a
// time (CaptureRebuildSequence): one that arrives meanwhile runs once the one under way has ended.
//
// A display change stops every capture and starts one per display listed now, also on the displays
// that did not change; the stores, the queue, the analyzer and the machine's hooks stay as the
// pipeline start left them. A rebuild that ends with no capture (the displays cannot be listed, there
// is none, or none starts) retries 3 seconds later on the components' clock, and again after that,
// until a capture runs; any other rebuild overtakes a pending retry. The first retry says that it
// retries and what it finds; the later ones say only a finding that differs from the last one said,
// so a display that stays away costs the log no line every 3 seconds. A screen that comes back by
// itself (Wayland's screen cast being restored) is not retried: it announces its return with a
// display change. The new captures are held by every pause reason in force. What the displays are
// (captures, why none, a lost stream, monitors not recorded) goes to the status mirror, the number of
// displays to the tray and the console.
//
// Main actor only; nothing is thrown.
#pragma once

#include <App/Captures/CaptureRebuildSequence.h>
#include <App/Surfaces/LifecycleSurfaces.h>
#include <App/LifetimeToken.h>
#include <App/MainActorTask.h>
#include <App/RecorderComponents.h>
#include <Capture/ScreenParametersSignals.port.h>

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::app {

class DisplayCaptures {
public:
    using Rebuild = CaptureRebuildSequence::Rebuild;
    // Makes the display-change source, once, at the first pipeline start. Throws
    // capture::CaptureError when display changes cannot be watched.
    using DisplayChangeSource = std::function<std::unique_ptr<capture::ScreenParametersSignals>()>;
    using PipelineStart = std::function<asio::awaitable<void>()>;

    static constexpr std::chrono::seconds kRetryDelay{3};

    // Each outlives the captures' part. `openScreen` opens the screen when none is open, off the main
    // thread; `pipelineStart` is the rebuild of everything, which calls startCaptures() and
    // prepareCaptures() itself.
    DisplayCaptures(RecorderComponents& components, LifecycleSurfaces& surfaces,
                    RecorderComponents::ScreenOpener openScreen, DisplayChangeSource watchDisplayChanges,
                    PipelineStart pipelineStart);
    ~DisplayCaptures();
    DisplayCaptures(const DisplayCaptures&) = delete;
    DisplayCaptures& operator=(const DisplayCaptures&) = delete;

    // Runs `first` now, or once the rebuild under way has ended, and every rebuild that arrives
    // meanwhile after it. Never throws.
    asio::awaitable<void> rebuild(Rebuild first);

    // --- The pipeline start's steps ----------------------------------------------------------
    // Lists the displays and starts one capture per display; false when the displays could not be
    // listed or there are none (the reason shown and logged).
    asio::awaitable<bool> startCaptures();
    // Gives the new captures their stream-error trigger and every pause reason in force, and tells
    // the mirror how many there are.
    void prepareCaptures();
    // Watches the display-change source from the first call on.
    void watchDisplayChangesOnce();
    // With no capture, the retry in 3 seconds, unless the screen comes back by itself.
    void retryWithoutCapture();
    void cancelRetry();

    bool isRetryScheduled() const { return retryTask_.has_value(); }
    // Whether any rebuild runs; whether the one that runs is a pipeline start.
    bool isRebuilding() const { return sequence_.isRunning(); }
    bool isPipelineStartRunning() const { return isPipelineStartRunning_; }

private:
    asio::awaitable<void> handleDisplayChange();
    // The displays listed now, through the screen (opened first when it is not). Throws what the
    // screen throws.
    asio::awaitable<std::vector<capture::DisplayInfo>> listDisplays();
    // One capture per display, in order; a capture that cannot start is logged and left out.
    void startCapturesOn(const std::vector<capture::DisplayInfo>& displays);
    // Why the displays cannot be captured: the next rebuild that captures again clears it.
    void showDisplayError(const std::string& message);
    // The screen comes back by itself (capture::CaptureInterrupted, `why`): said once, shown as a
    // lost stream, and no retry; the display change it announces rebuilds the captures.
    void waitForScreen(const std::string& why);
    // What the screen needs of the person to come back (ScreenCapture::remedy()), on every surface;
    // the screen says when it changes.
    void showRemedy();
    // Forgets the screen (RecorderComponents::closeScreen()), and that its remedy was followed.
    void closeScreen();
    void showDisplayCount(std::size_t count);
    // Logs why a display change left no capture, unless a retry finds what was said last.
    void sayWhyNoCapture(const std::string& line);
    void scheduleRetry();
    void rebuildLater(Rebuild rebuild);

    RecorderComponents& components_;
    LifecycleSurfaces& surfaces_;
    RecorderComponents::ScreenOpener openScreen_;
    DisplayChangeSource watchDisplayChanges_;
    PipelineStart pipelineStart_;

    CaptureRebuildSequence sequence_;
    bool isPipelineStartRunning_ = false;
    bool watchingDisplayChanges_ = false;
    // The screen said it comes back by itself (see waitForScreen()); until the displays are listed.
    bool isWaitingForScreen_ = false;
    capture::ScreenCapture* remedyWatched_ = nullptr;  // the screen whose remedy changes are followed
    std::optional<MainActorTask> retryTask_;
    // Retries since a capture last ran (or a pipeline start), whether the rebuild asked for next is
    // one, whether the one that runs repeats a retry, and the reason last said.
    int retriesInARow_ = 0;
    bool retryRuns_ = false;
    bool repeatsARetry_ = false;
    std::optional<std::string> whyNoCaptureSaid_;
    LifetimeToken lifetime_;  // last: goes first
};

}  // namespace orvalen::app
