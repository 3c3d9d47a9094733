// DisplayCapturesTests.cpp: the captures and their rebuilds as a part of their own
// (LifecyclePartFixture.h), over a screen the test scripts instead of an X server: it lists a
// display, none, fails, or says it comes back by itself. The pipeline start is the plain sequence
// of the part's own steps; the retries run on the clock the test moves by hand. What every surface
// says is read from the status mirror. RecorderDisplayChangeTests drive the same through the
// delegate on Xvfb.
#include <App/Captures/DisplayCaptures.h>

#include "LifecyclePartFixture.h"
#include "SwitchableScreen.h"

#include <Capture/ScreenCapture.port.h>
#include <Status/RecorderStateTexts.h>
#include <Store/MigrationRunner.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

using namespace std::chrono_literals;
using capture::PauseReason;

const std::string kRetrying = "[orvalen-recorder] Retrying display enumeration...";

// The scripted screen: the displays the test lists (one, at first), of no picture, so their captures
// keep nothing; and, as a screen cast tells them, the desktop's monitors where the test gives them.
struct ScriptedDisplays {
    std::vector<capture::DisplayInfo> recorded{{7, "DP-1", 0, 0, 640, 480}};
    std::optional<std::vector<capture::DisplayInfo>> desktop;
};

class ScriptedScreen final : public capture::ScreenCapture {
public:
    explicit ScriptedScreen(const ScriptedDisplays& script) : script_(script) {}
    std::vector<capture::DisplayInfo> listDisplays() override { return script_.recorded; }
    std::optional<std::vector<capture::DisplayInfo>> desktopMonitors() override { return script_.desktop; }
    std::optional<capture::BgraImage> grab(capture::DisplayId) override { return std::nullopt; }

private:
    const ScriptedDisplays& script_;
};

class DisplayCapturesTest : public testing::LifecyclePartTest {
protected:
    using Mode = testing::SwitchableScreen::Mode;

    DisplayCapturesTest() {
        store::MigrationRunner::run(components_.databasePath().string(),
                                    *store::MigrationRunner::resolveMigrationsDir());
        components_.openCaptureStore();
        components_.createBackpressure(500, 100);
        mirror_.update([](status::RecorderFacts& facts) {
            facts.startUpReachedCapture = true;
            facts.access = status::RecorderFacts::Access::granted;
        });
        log_.clear();
    }

    // The start as the delegate runs it, without the analysis side.
    asio::awaitable<void> pipelineStart() {
        ++pipelineStarts_;
        components_.stopCaptures();
        co_await displays_.startCaptures();
        displays_.prepareCaptures();
        displays_.watchDisplayChangesOnce();
        displays_.retryWithoutCapture();
    }

    void start() { runOnMain(displays_.rebuild(DisplayCaptures::Rebuild::pipelineStart)); }
    void displaysChange() {
        ASSERT_TRUE(signals_ != nullptr && signals_->handler) << "the display changes are watched";
        signals_->handler();
        settle();
    }
    void afterTheRetryDelay() {
        clock_->advance(DisplayCaptures::kRetryDelay);
        settle();
    }
    std::string firstLine() const { return status::trayWords(mirror_.state()).status; }
    long count(const std::string& line) const {
        const std::vector<std::string> lines = recorderLines();
        return std::count(lines.begin(), lines.end(), line);
    }

    ScriptedDisplays script_;
    std::atomic<Mode> mode_{Mode::displays};
    testing::FakeScreenParametersSignals* signals_ = nullptr;
    testing::SwitchableScreen* screen_ = nullptr;  // the last one opened
    int pipelineStarts_ = 0;
    DisplayCaptures displays_{components_, surfaces_,
                              [this] {
                                  auto made = std::make_unique<testing::SwitchableScreen>(
                                      std::make_unique<ScriptedScreen>(script_), mode_);
                                  screen_ = made.get();
                                  return made;
                              },
                              [this] {
                                  auto made = std::make_unique<testing::FakeScreenParametersSignals>();
                                  signals_ = made.get();
                                  return made;
                              },
                              [this] { return pipelineStart(); }};
};

TEST_F(DisplayCapturesTest, AStartCapturesEveryDisplayHeldByEveryPauseInForce) {
    mirror_.update([](status::RecorderFacts& facts) { facts.pauseReasons.insert(PauseReason::user); });
    start();
    ASSERT_EQ(components_.captures().size(), 1u);
    EXPECT_EQ(components_.captures().front()->displayId(), 7u);
    EXPECT_TRUE(components_.captures().front()->isPaused()) << "the user's pause holds the new capture";
    EXPECT_EQ(mirror_.facts().captures, 1);
    EXPECT_EQ(firstLine(), "Paused by you");
    EXPECT_FALSE(displays_.isRetryScheduled());

    // A display change rebuilds the captures, and the pause holds the new ones too.
    displaysChange();
    ASSERT_EQ(components_.captures().size(), 1u);
    EXPECT_TRUE(components_.captures().front()->isPaused());
    EXPECT_EQ(count("[orvalen-recorder] Display change handled. Now capturing 1 display(s)."), 1);
    EXPECT_EQ(pipelineStarts_, 1);
}

TEST_F(DisplayCapturesTest, WithoutADisplayItRetriesEveryThreeSecondsAndSaysWhyUntilOneComes) {
    const struct {
        const char* name;
        Mode mode;
        std::string why;  // the tray's detail while nothing is captured
        std::string retryLine;
        std::string retryWhy;
    } cases[] = {
        {"no display", Mode::none, "No displays found",
         "[orvalen-recorder] WARNING: No displays found after change \u2014 will retry", "No displays found"},
        {"the screen cannot be reached", Mode::failing, "X11 capture unavailable",
         "[orvalen-recorder] ERROR: Cannot re-enumerate displays: X11 capture: the connection to the X "
         "server was lost",
         "Display enumeration failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mode_ = c.mode;
        start();
        EXPECT_TRUE(components_.captures().empty());
        EXPECT_EQ(mirror_.state().reason(), status::NotRecordingReason::noDisplay);
        EXPECT_EQ(status::trayWords(mirror_.state()).detail, c.why);
        EXPECT_TRUE(displays_.isRetryScheduled());

        clock_->advance(DisplayCaptures::kRetryDelay - 100ms);
        settle();
        EXPECT_EQ(count(kRetrying), 0) << "not before three seconds";
        clock_->advance(100ms);
        settle();
        EXPECT_EQ(count(kRetrying), 1);
        EXPECT_EQ(count(c.retryLine), 1) << "the first retry says what it found";
        EXPECT_TRUE(displays_.isRetryScheduled()) << "still nothing: it goes on retrying";
        EXPECT_EQ(mirror_.state().reason(), status::NotRecordingReason::noDisplay);

        // The later retries find the same and say nothing more: no lines every 3 seconds.
        const std::size_t linesSoFar = recorderLines().size();
        afterTheRetryDelay();
        afterTheRetryDelay();
        EXPECT_EQ(recorderLines().size(), linesSoFar);
        EXPECT_TRUE(displays_.isRetryScheduled());
        EXPECT_EQ(status::trayWords(mirror_.state()).detail, c.retryWhy);

        mode_ = Mode::displays;
        afterTheRetryDelay();
        EXPECT_EQ(components_.captures().size(), 1u);
        EXPECT_FALSE(displays_.isRetryScheduled()) << "a capture runs: the retries end";
        EXPECT_EQ(mirror_.state().capture, status::RecorderState::Capture::recording);
        EXPECT_FALSE(mirror_.facts().displayProblem.has_value());
        EXPECT_EQ(recorderLines().back(),
                  "[orvalen-recorder] Display change handled. Now capturing 1 display(s).")
            << "a retry that captures again says so";

        components_.stopCaptures();
        log_.clear();
    }
}

TEST_F(DisplayCapturesTest, AScreenThatComesBackByItselfIsALostStreamUntilItsDisplayChange) {
    start();
    ASSERT_EQ(components_.captures().size(), 1u);

    // The screen cast is being restored: every surface says the stream is lost, and nothing retries.
    mode_ = Mode::comingBack;
    displaysChange();
    displaysChange();
    EXPECT_EQ(mirror_.state().reason(), status::NotRecordingReason::streamLost);
    EXPECT_EQ(firstLine(), "Paused: screen capture lost");
    EXPECT_FALSE(displays_.isRetryScheduled());
    EXPECT_EQ(count("[orvalen-recorder] Capture waits for the screen to come back: Wayland capture: the "
                    "screen cast is being restored"),
              1)
        << "said once however often it is asked";
    afterTheRetryDelay();
    EXPECT_EQ(count(kRetrying), 0);

    // Its return is a display change: capture goes on, and the lost stream is mended.
    mode_ = Mode::displays;
    displaysChange();
    EXPECT_EQ(components_.captures().size(), 1u);
    EXPECT_EQ(mirror_.state().capture, status::RecorderState::Capture::recording);
    EXPECT_EQ(stateLines().back(), "[RecorderState] recording; analysis being set up");
}

// Where the screen does not come back by itself (a portal back end left without PipeWire) it says what
// the person must do, and so does every surface, which said "Orvalen reconnects by itself"; capturing
// again ends it.
TEST_F(DisplayCapturesTest, AScreenThatNeedsThePersonSaysWhatToDoUntilItIsBack) {
    start();
    mode_ = Mode::comingBack;
    displaysChange();
    EXPECT_EQ(status::trayWords(mirror_.state()).detail, "Orvalen reconnects by itself");
    ASSERT_TRUE(screen_ != nullptr && screen_->onRemedyChanged) << "the screen is asked to say";

    const std::string restart = "systemctl --user restart xdg-desktop-portal-wlr";
    screen_->remedyNow = capture::ScreenRemedy{"The portal's back end lost PipeWire.", restart};
    screen_->onRemedyChanged();
    EXPECT_EQ(status::trayWords(mirror_.state()).detail, "Run " + restart);
    EXPECT_EQ(
        status::recordingCardWords(mirror_.state()).detail,
        "The portal's back end lost PipeWire. Run " + restart +
            " in a terminal: Orvalen then restores the screen cast by itself, without asking again where "
            "the desktop still knows your answer.");
    EXPECT_EQ(monitor_.capture.remedy, restart) << "the status file, which top and status read, says it too";
    EXPECT_EQ(monitor_.capture.remedyWhy, "The portal's back end lost PipeWire.");
    EXPECT_EQ(count("[orvalen-recorder] Capture waits for the screen to come back: Wayland capture: the "
                    "screen cast is being restored"),
              1);

    mode_ = Mode::displays;
    screen_->remedyNow.reset();
    displaysChange();
    EXPECT_EQ(mirror_.state().capture, status::RecorderState::Capture::recording);
    EXPECT_FALSE(mirror_.facts().streamRemedy.has_value());
    EXPECT_FALSE(monitor_.capture.remedy.has_value());
    EXPECT_FALSE(monitor_.capture.remedyWhy.has_value());
}

// A screen cast records the monitors chosen in the desktop's dialog: each one it leaves out is named
// by its connector, and after another choice (this back end shares one a session) the one left out now.
TEST_F(DisplayCapturesTest, EachMonitorTheScreenCastLeavesOutIsNamedAndAfterAChoiceTheOneLeftOutNow) {
    const capture::DisplayInfo left{0, "DP-1", 0, 0, 640, 480};
    const capture::DisplayInfo right{0, "HDMI-A-1", 640, 0, 1280, 720};
    script_.desktop = {{left, right}};
    start();
    EXPECT_EQ(mirror_.facts().monitorsNotRecorded, std::vector<std::string>{"HDMI-A-1"});
    EXPECT_EQ(status::trayWords(mirror_.state()).detail,
              "HDMI-A-1 is not recorded: choose the monitors again");
    EXPECT_EQ(stateLines().back(),
              "[RecorderState] recording (HDMI-A-1 not recorded); analysis being set up");

    script_.recorded = {{9, "HDMI-A-1", 640, 0, 1280, 720}};
    displaysChange();
    EXPECT_EQ(mirror_.facts().monitorsNotRecorded, std::vector<std::string>{"DP-1"});
    EXPECT_EQ(stateLines().back(), "[RecorderState] recording (DP-1 not recorded); analysis being set up");

    script_.recorded = {{7, "DP-1", 0, 0, 640, 480}, {9, "HDMI-A-1", 640, 0, 1280, 720}};
    displaysChange();
    EXPECT_TRUE(mirror_.facts().monitorsNotRecorded.empty());
    EXPECT_EQ(stateLines().back(), "[RecorderState] recording; analysis being set up");
}

TEST_F(DisplayCapturesTest, APipelineStartOvertakesAPendingRetry) {
    mode_ = Mode::none;
    start();
    ASSERT_TRUE(displays_.isRetryScheduled());
    mode_ = Mode::displays;
    start();
    EXPECT_EQ(pipelineStarts_, 2);
    EXPECT_FALSE(displays_.isRetryScheduled());
    afterTheRetryDelay();
    EXPECT_EQ(count(kRetrying), 0) << "the retry was cancelled, not merely outrun";
    EXPECT_EQ(components_.captures().size(), 1u);
}

}  // namespace
}  // namespace orvalen::app
