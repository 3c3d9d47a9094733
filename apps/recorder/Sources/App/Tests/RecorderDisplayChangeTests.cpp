// RecorderDisplayChangeTests.cpp: the captures rebuilt when the displays change, through the
// delegate (RecorderDelegateFixture.h) on an Xvfb screen whose monitors a second X client arranges
// as a desktop would. The test fires the display-change source itself; the retries run on the clock
// it moves by hand, and the connection to the screen waits in its opening when a test holds it there.
#include "RecorderDelegateFixture.h"
#include "SwitchableScreen.h"

#include <Capture/ScreenCapture.port.h>
#include <RecorderTestSupport/DesktopXClient.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

using namespace std::chrono_literals;
using capture::PauseReason;
using testing::contains;
using testing::containsInOrder;
using testing::countOf;
using testing::kDegradedStatus;
using testing::RecorderDelegateTest;
using testing::SwitchableScreen;

const std::string kHandling = "[orvalen-recorder] Handling display change...";
const std::string kChanged = "[orvalen-recorder] Display configuration changed";

std::string handled(int displays) {
    return "[orvalen-recorder] Display change handled. Now capturing " + std::to_string(displays) +
           " display(s).";
}

class RecorderDisplayChangeTest : public RecorderDelegateTest {
protected:
    void screenUnreachable() {
        openScreen_ = [] { return std::make_unique<platform::XcbScreenCapture>(":4242"); };  // no such server
    }
    // The next connections to the screen wait in their opening until letScreenOpen().
    void holdScreenOpening() {
        openScreen_ = [this, mayOpen = screenMayOpen_.get_future().share()] {
            screenOpening_ = true;
            mayOpen.wait();
            return std::make_unique<platform::XcbScreenCapture>(xvfb_.display());
        };
    }
    void letScreenOpen() { screenMayOpen_.set_value(); }
    // The display-change source tells of a change, as it does on the main actor.
    void displaysChange() {
        ASSERT_NE(screenParameters_, nullptr);
        ASSERT_TRUE(screenParameters_->handler) << "the display observer is registered";
        screenParameters_->handler();
    }
    std::size_t captureCount() { return delegate().components().captures().size(); }
    // A new delegate over the same home and screen, with nothing logged yet.
    void startNextCase() {
        resetDelegate();
        log_.clear();
        journal_.clear();
    }

    ::orvalen::testing::DesktopXClient desktop_{xvfb_.display()};
    std::promise<void> screenMayOpen_;
    std::atomic<bool> screenOpening_{false};
};

TEST_F(RecorderDisplayChangeTest, EveryPauseReasonHoldsTheCapturesOfEveryDisplayChange) {
    const struct {
        const char* name;
        std::function<void()> pause;
        std::string status;  // the status after each change
    } cases[] = {
        // Capture-only mode: no "running" while analysis is unavailable.
        {"nothing pauses", [] {}, kDegradedStatus},
        {"the user's pause", [&] { surfaces_.tray->onPauseResume(true); }, "paused"},
        {"the screen lock", [&] { lockSignals_.fire(capture::ScreenLockEvent::locked); }, "paused"},
        {"the computer's sleep", [&] { sleepSignals_.fire(capture::SleepEvent::willSleep); }, "paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launchAndStartUp();
        ASSERT_EQ(captureCount(), 1u);
        c.pause();
        settle();
        const capture::PauseReasons reasons = delegate().pauseReasons();
        const bool paused = !reasons.empty();
        ASSERT_EQ(capturesPaused(), std::vector<bool>{paused});
        log_.clear();
        journal_.clear();

        // A display is plugged in: both are captured, and both stay held.
        desktop_.setMonitor("RIGHT-1", 320, 0, 320, 480);
        displaysChange();
        pumpUntil([&] { return contains(recorderLines(), handled(2)); });
        settle();
        EXPECT_TRUE(
            containsInOrder(log_.messages(), {kChanged, kHandling, "[StreamCapture] Stopped.", handled(2)}))
            << ::testing::PrintToString(log_.messages());
        EXPECT_EQ(capturesPaused(), (std::vector<bool>{paused, paused}));
        EXPECT_EQ(delegate().pauseReasons(), reasons);
        EXPECT_EQ(shownStatus(), c.status);
        EXPECT_TRUE(contains(journal_, "MB updateDisplayCount 2"));
        EXPECT_TRUE(contains(journal_, "VM updateDisplayCountTelemetry 2"));

        // It is taken away again: one capture, still held.
        log_.clear();
        desktop_.deleteMonitor("RIGHT-1");
        displaysChange();
        pumpUntil([&] { return contains(recorderLines(), handled(1)); });
        settle();
        EXPECT_EQ(countOf(log_.messages(), "[StreamCapture] Stopped."), 2u) << "every capture restarts";
        EXPECT_EQ(capturesPaused(), std::vector<bool>{paused});
        EXPECT_EQ(shownStatus(), c.status);
        EXPECT_FALSE(delegate().isDisplayRetryScheduled());

        startNextCase();
    }
}

TEST_F(RecorderDisplayChangeTest, AChangeDuringAStartOrAHandlingIsHandledOnceMoreAfterwards) {
    const struct {
        const char* name;
        // Starts the rebuild the change arrives during; it waits in the screen's opening.
        std::function<void()> begin;
        std::string lastLineOfFirst;
        std::size_t handlings;  // display changes handled in all
    } cases[] = {
        {"during a pipeline start",
         [&] {
             asio::co_spawn(delegate().components().mainExecutor(), delegate().startPipeline(),
                            asio::detached);
         },
         "[orvalen-recorder] Running. High-water=500 Low-water=100 Threshold=4 QueueStreak=10 "
         "ChurnThreshold=20/min ChurnInterval=30.0s ScreenLock=active",
         1u},
        {"during a display change (the retry's)", [&] { clock_->advance(3s); }, handled(1), 2u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start cannot reach the screen: the display observer is registered, a retry pending.
        screenUnreachable();
        launchAndStartUp();
        ASSERT_EQ(captureCount(), 0u);
        screenMayOpen_ = {};
        screenOpening_ = false;
        holdScreenOpening();
        log_.clear();

        c.begin();
        pumpUntil([&] { return screenOpening_.load(); });
        displaysChange();
        displaysChange();
        settle();
        EXPECT_EQ(countOf(recorderLines(), kChanged), 2u);
        EXPECT_EQ(countOf(recorderLines(), kHandling), c.handlings - 1) << "nothing else runs meanwhile";
        EXPECT_FALSE(contains(recorderLines(), c.lastLineOfFirst));

        letScreenOpen();
        pumpUntil([&] { return countOf(recorderLines(), handled(1)) == c.handlings; });
        settle();
        const std::vector<std::string> lines = recorderLines();
        // The first rebuild ends before the one change remembered for both notifications runs.
        EXPECT_TRUE(containsInOrder(lines, {c.lastLineOfFirst, kHandling, handled(1)}))
            << ::testing::PrintToString(lines);
        EXPECT_EQ(countOf(lines, kHandling), c.handlings);
        EXPECT_EQ(captureCount(), 1u) << "one set of captures runs";
        EXPECT_EQ(shownStatus(), kDegradedStatus);
        EXPECT_FALSE(delegate().isDisplayRetryScheduled());

        startNextCase();
    }
}

TEST_F(RecorderDisplayChangeTest, WithoutADisplayToCaptureItRetriesEveryThreeSecondsUntilOneAppears) {
    using Mode = SwitchableScreen::Mode;
    const struct {
        const char* name;
        Mode mode;
        std::string line;
        std::string status;
        std::size_t capturesMeanwhile;
    } cases[] = {
        {"the displays cannot be listed", Mode::failing,
         "[orvalen-recorder] ERROR: Cannot re-enumerate displays: X11 capture: the connection to the X "
         "server was lost",
         kDegradedStatus, 1u},  // the old capture keeps running, and records

        {"the last display goes away", Mode::none,
         "[orvalen-recorder] WARNING: No displays found after change \u2014 will retry",
         "error(No displays found)", 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<Mode> mode{Mode::displays};
        openScreen_ = [&] {
            return std::make_unique<SwitchableScreen>(
                std::make_unique<platform::XcbScreenCapture>(xvfb_.display()), mode);
        };
        launchAndStartUp();
        ASSERT_EQ(captureCount(), 1u);
        journal_.clear();
        log_.clear();

        mode = c.mode;
        displaysChange();
        pumpUntil([&] { return contains(recorderLines(), c.line); });
        settle();
        EXPECT_EQ(shownStatus(), c.status);
        EXPECT_EQ(captureCount(), c.capturesMeanwhile);
        EXPECT_EQ(contains(journal_, "MB updateDisplayCount 0"), c.capturesMeanwhile == 0);
        EXPECT_TRUE(delegate().isDisplayRetryScheduled());

        // Three seconds later it looks again, finds the same, and goes on retrying.
        clock_->advance(2900ms);
        settle();
        EXPECT_FALSE(contains(recorderLines(), "[orvalen-recorder] Retrying display enumeration..."));
        clock_->advance(100ms);
        pumpUntil([&] { return countOf(recorderLines(), c.line) == 2; });
        EXPECT_TRUE(delegate().isDisplayRetryScheduled());

        // A display is back: the next retry captures it, and the retries end.
        mode = Mode::displays;
        clock_->advance(3s);
        pumpUntil([&] { return contains(recorderLines(), handled(1)); });
        settle();
        EXPECT_TRUE(containsInOrder(
            recorderLines(), {"[orvalen-recorder] Retrying display enumeration...", kHandling, handled(1)}));
        EXPECT_EQ(captureCount(), 1u);
        EXPECT_EQ(shownStatus(), kDegradedStatus) << "the error about the displays is mended";
        EXPECT_TRUE(
            containsInOrder(journal_, {"MB updateDisplayCount 1", "VM updateDisplayCountTelemetry 1"}));
        EXPECT_FALSE(delegate().isDisplayRetryScheduled());
        clock_->advance(3s);
        settle();
        // The change and the first retry said that they handle it; the second retry only what it found.
        EXPECT_EQ(countOf(recorderLines(), kHandling), 2u);

        startNextCase();
    }
}

// A screen that comes back by itself is waited for, not retried: its stream ends, and the handling
// that follows says so once (not as an error), shows a lost stream, and retries nothing however long
// it takes; the display change that announces its return rebuilds the captures and mends the status.
TEST_F(RecorderDisplayChangeTest, AScreenThatComesBackByItselfIsWaitedForNotRetried) {
    using Mode = SwitchableScreen::Mode;
    const std::string waiting =
        "[orvalen-recorder] Capture waits for the screen to come back: Wayland capture: the screen cast is "
        "being "
        "restored";
    std::atomic<Mode> mode{Mode::displays};
    openScreen_ = [&] {
        return std::make_unique<SwitchableScreen>(
            std::make_unique<platform::XcbScreenCapture>(xvfb_.display()), mode);
    };
    launchAndStartUp();
    log_.clear();

    mode = Mode::comingBack;
    clock_->advance(1s);  // the capture's next grab
    pumpUntil([&] { return contains(recorderLines(), waiting); });
    settle();
    EXPECT_FALSE(delegate().isDisplayRetryScheduled());
    EXPECT_EQ(menuStatuses().back(), "paused");
    EXPECT_TRUE(delegate().recorderState().holds(status::NotRecordingReason::streamLost));
    clock_->advance(60s);
    settle();
    displaysChange();  // Qt's own notice of a change meanwhile
    pumpUntil([&] { return countOf(recorderLines(), kHandling) == 2; });
    settle();
    EXPECT_FALSE(contains(recorderLines(), "[orvalen-recorder] Retrying display enumeration..."));
    EXPECT_EQ(countOf(recorderLines(), waiting), 1u) << "said once while it lasts";

    mode = Mode::displays;
    displaysChange();
    pumpUntil([&] { return contains(recorderLines(), handled(1)); });
    settle();
    EXPECT_EQ(captureCount(), 1u);
    EXPECT_EQ(menuStatuses().back(), kDegradedStatus);
    for (const std::string& line : recorderLines()) {
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    }
}

TEST_F(RecorderDisplayChangeTest, ANewChangeOvertakesAPendingRetry) {
    screenUnreachable();
    launchAndStartUp();
    ASSERT_TRUE(delegate().isDisplayRetryScheduled());
    openScreen_ = [this] { return std::make_unique<platform::XcbScreenCapture>(xvfb_.display()); };
    log_.clear();

    displaysChange();
    pumpUntil([&] { return contains(recorderLines(), handled(1)); });
    EXPECT_FALSE(delegate().isDisplayRetryScheduled());
    clock_->advance(3s);
    settle();
    EXPECT_FALSE(contains(recorderLines(), "[orvalen-recorder] Retrying display enumeration..."));
    EXPECT_EQ(countOf(recorderLines(), kHandling), 1u);
    EXPECT_EQ(shownStatus(), kDegradedStatus);
}

}  // namespace
}  // namespace orvalen::app
