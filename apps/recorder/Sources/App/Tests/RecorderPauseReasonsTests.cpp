// RecorderPauseReasonsTests.cpp: what pauses capture and what the status shows, through the delegate
// (RecorderDelegateFixture.h) on an Xvfb screen with two monitors: the user's pause item, the real
// backpressure gate over the real frame store, the screen lock and the computer's sleep, each
// holding every capture, the ones a restart makes included, while the status follows the recorder's
// state (its rule is checked case by case without a delegate in RecorderStatusMirrorTests.cpp).
#include "RecorderDelegateFixture.h"

#include <RecorderTestSupport/DesktopXClient.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

using namespace std::chrono_literals;
using capture::PauseReason;
using capture::PauseReasons;
using Status = status::TrayController::Status;
using ::orvalen::testing::ScopedEnvironmentVariable;
using testing::RecorderDelegateTest;

PauseReasons reasons(std::initializer_list<PauseReason> list) {
    PauseReasons set;
    for (const PauseReason reason : list) {
        set.insert(reason);
    }
    return set;
}

// Two monitors; the gate pauses at the first check that finds one frame waiting.
class RecorderPauseReasonsTest : public RecorderDelegateTest {
protected:
    RecorderPauseReasonsTest()
        : highWater_("ORVALEN_CAPTURE_HIGH_WATER", "1"), lowWater_("ORVALEN_CAPTURE_LOW_WATER", "0") {
        ::orvalen::testing::DesktopXClient(xvfb_.display()).setMonitor("RIGHT-1", 320, 0, 320, 480);
    }

    // The gate counts ten frames before it asks the store how many wait.
    void framesReachTheGate() {
        for (std::int64_t frame = 0; frame < capture::Backpressure::kFramesPerCheck; ++frame) {
            delegate().components().backpressure()->onFrameCaptured();
        }
    }
    // The picture changes and the captures' next tick stores it: frames wait for analysis again.
    void screenChanges() {
        ::orvalen::testing::DesktopXClient(xvfb_.display()).fill(0, 0, 640, 480, 0x3060a0);
        clock_->advance(capture::StreamCapture::kFrameInterval);
        pumpUntil([&] { return delegate().components().captureStore()->pendingFrameCount() > 0; });
    }
    // Analysis works through every waiting frame; the gate's next check (every 5 s while paused)
    // finds none.
    void framesAnalysed() {
        store::FrameStore& analyzerFrames = *delegate().components().analyzerFrameStore();
        std::vector<std::string> ids;
        for (const store::DbFrame& frame : analyzerFrames.claimFrames(100)) {
            ids.push_back(frame.id);
        }
        analyzerFrames.markFramesAnalyzed(ids);
        ASSERT_EQ(analyzerFrames.pendingFrameCount(), 0);
        clock_->advance(capture::Backpressure::kRecheckInterval);
    }

    ScopedEnvironmentVariable highWater_;
    ScopedEnvironmentVariable lowWater_;
};

TEST_F(RecorderPauseReasonsTest, EveryReasonHoldsEveryCaptureAndTheStatusFollowsTheRule) {
    launchAndStartUp();
    ASSERT_EQ(delegate().components().captures().size(), 2u);
    pumpUntil([&] { return delegate().components().captureStore()->pendingFrameCount() >= 1; });
    const std::string degraded = "degraded(Capture running \u2014 analysis unavailable)";
    ASSERT_EQ(menuStatuses().back(), degraded);

    const struct Step {
        const char* name;
        std::function<void()> act;
        PauseReasons reasons;
        std::string shown;  // the status shown afterwards
        bool setsStatus;    // whether the step gives the menu a new status
    } steps[] = {
        {"the user pauses", [&] { surfaces_.tray->onPauseResume(true); }, reasons({PauseReason::user}),
         "paused", true},
        {"backpressure pauses too", [&] { framesReachTheGate(); },
         reasons({PauseReason::user, PauseReason::backpressure}), "paused", false},
        {"backpressure resumes while the user's pause holds", [&] { framesAnalysed(); },
         reasons({PauseReason::user}), "paused", false},
        {"the screen locks", [&] { lockSignals_.fire(capture::ScreenLockEvent::locked); },
         reasons({PauseReason::user, PauseReason::screenLock}), "paused", false},
        // A lock or a sleep pauses recording as much as the user does, and every surface says so.
        {"the user resumes while locked", [&] { surfaces_.tray->onPauseResume(false); },
         reasons({PauseReason::screenLock}), "paused", false},
        {"the screen unlocks",
         [&] { lockSignals_.fire(capture::ScreenLockEvent::unlocked); },
         {},
         degraded,
         true},
        {"the computer goes to sleep", [&] { sleepSignals_.fire(capture::SleepEvent::willSleep); },
         reasons({PauseReason::sleep}), "paused", true},
        {"the computer wakes", [&] { sleepSignals_.fire(capture::SleepEvent::didWake); }, {}, degraded, true},
        {"backpressure alone",
         [&] {
             screenChanges();
             framesReachTheGate();
         },
         reasons({PauseReason::backpressure}), "paused", true},
        {"backpressure resumes in capture-only mode", [&] { framesAnalysed(); }, {}, degraded, true},
        {"the user pauses again", [&] { surfaces_.tray->onPauseResume(true); }, reasons({PauseReason::user}),
         "paused", true},
        {"the pipeline restarts", [&] { runOnMain(delegate().startPipeline()); },
         reasons({PauseReason::user}), "paused", false},
        {"the screen locks, then the pipeline restarts",
         [&] {
             lockSignals_.fire(capture::ScreenLockEvent::locked);
             settle();
             runOnMain(delegate().startPipeline());
         },
         reasons({PauseReason::user, PauseReason::screenLock}), "paused", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t statusesBefore = menuStatuses().size();
        step.act();
        settle();
        EXPECT_EQ(delegate().pauseReasons(), step.reasons);
        // Every capture, old or new, is held exactly while some reason is.
        ASSERT_EQ(delegate().components().captures().size(), 2u);
        for (const auto& capture : delegate().components().captures()) {
            EXPECT_EQ(capture->isPaused(), !step.reasons.empty());
        }
        EXPECT_EQ(menuStatuses().back(), step.shown);
        EXPECT_EQ(menuStatuses().size() > statusesBefore, step.setsStatus);
    }
    // The sleep waited for the captures to pause; the wake gave no hint, as nothing analyses yet.
    EXPECT_EQ(sleepSignals_.readyCount, 1);
    EXPECT_TRUE(testing::containsInOrder(
        recorderLines(), {"[orvalen-recorder] Screen locked \u2014 all captures paused",
                          "[orvalen-recorder] Screen unlocked \u2014 all captures resumed",
                          "[orvalen-recorder] System will sleep \u2014 pausing capture",
                          "[orvalen-recorder] System woke \u2014 resuming capture and resetting backoff"}));
}

TEST_F(RecorderPauseReasonsTest, ARestartThatKeptTheUsersPauseStartsPausedUntilTheUserResumes) {
    startsPaused_ = true;
    launchAndStartUp();
    ASSERT_EQ(delegate().components().captures().size(), 2u);
    EXPECT_EQ(delegate().pauseReasons(), reasons({PauseReason::user}));
    EXPECT_EQ(capturesPaused(), (std::vector<bool>{true, true}));
    EXPECT_EQ(delegate().components().captureStore()->totalFrameCount(), 0) << "nothing was kept";
    // Every surface says so: the status file, the tray's item.
    EXPECT_EQ(surfaces_.pipelineMonitor->capture,
              (statusfiles::PipelineSnapshot::CaptureSnapshot{"paused", "user", {"user"}}));
    ASSERT_TRUE(surfaces_.tray->recorder.has_value());
    EXPECT_TRUE(surfaces_.tray->recorder->holds(status::NotRecordingReason::user));
    EXPECT_EQ(shownStatus(), "paused");

    surfaces_.tray->onPauseResume(false);
    settle();
    EXPECT_EQ(capturesPaused(), (std::vector<bool>{false, false}));
    EXPECT_EQ(surfaces_.pipelineMonitor->capture.state, "running");
}

TEST_F(RecorderPauseReasonsTest, AnErrorStatusStaysWhilePausesComeAndGo) {
    // The screen cannot be reached: the start shows the error and captures nothing.
    openScreen_ = [] { return std::make_unique<platform::XcbScreenCapture>(":4242"); };
    launchAndStartUp();
    ASSERT_EQ(menuStatuses().back(), "error(X11 capture unavailable)");
    journal_.clear();
    surfaces_.tray->onPauseResume(true);
    lockSignals_.fire(capture::ScreenLockEvent::locked);
    settle();
    surfaces_.tray->onPauseResume(false);
    settle();
    for (const std::string& status : menuStatuses()) {
        EXPECT_EQ(status, "error(X11 capture unavailable)");
    }
    EXPECT_EQ(delegate().pauseReasons(), reasons({PauseReason::screenLock}));
}

}  // namespace
}  // namespace orvalen::app
