// OrvalenRecorderDelegateTests.cpp: the application delegate's launch, wiring, start-up and quit
// (RecorderDelegateFixture.h: recording fakes for what the user sees, everything else real). The
// start-up sequence's own cases are RecorderStartUpTests'; here it runs into the real pipeline.
#include <App/OrvalenRecorderDelegate.h>

#include "RecorderDelegateFixture.h"

#include <OrvalenTestSupport/QueryRows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::contains;
using testing::containsInOrder;
using testing::Journal;
using testing::RecorderDelegateTest;
using testing::RecordingSurfaces;
using TrayStatus = OrvalenRecorderDelegate::TrayStatus;
using ViewModel = console::ConsoleViewModelPort;

TEST_F(RecorderDelegateTest, ProgressReachesMenuAndConsoleAndReopenOpensTheConsole) {
    delegate().start();
    journal_.clear();
    delegate().setSetupProgress("Checking runtime assets...");
    delegate().setSetupProgress("");
    EXPECT_TRUE(delegate().reopen(true));
    EXPECT_TRUE(delegate().reopen(false));
    EXPECT_EQ(journal_,
              (Journal{"MB progress Checking runtime assets...", "MB progress ", "WC open", "WC open"}));
}

TEST_F(RecorderDelegateTest, LaunchShowsSetUpAndTurnsSignalsIntoAnOrderlyQuit) {
    delegate().start();
    EXPECT_EQ(journal_, (Journal{"VM resetTelemetry", "MB setStatus setup", "VM resetTelemetry",
                                 "MB progress Starting up..."}));
    EXPECT_FALSE(delegate().hasFinishedStartUp()) << "the start-up runs after the launch returns";
    EXPECT_EQ(recorderLines().front().rfind("[orvalen-recorder] Build: version=", 0), 0u);

    ASSERT_TRUE(application_.onSignal);
    application_.onSignal(SIGTERM);
    application_.onSignal(SIGINT);
    application_.onSignal(SIGHUP);  // the terminal it was started in closed
    EXPECT_EQ(application_.terminateRequests, 3);
    EXPECT_TRUE(containsInOrder(recorderLines(), {"[orvalen-recorder] SIGTERM — shutting down",
                                                  "[orvalen-recorder] SIGINT — shutting down",
                                                  "[orvalen-recorder] SIGHUP — shutting down"}));
}

TEST_F(RecorderDelegateTest, AFirstRunOpensTheConsoleAtLaunchAndTheReopenSignalOpensItAgain) {
    OrvalenRecorderDelegate& recorder = delegate();    // makes the view model
    surfaces_.viewModel->showsOnboardingShell = true;  // the first-run view: nothing decided yet
    recorder.start();
    mainActor_.runPending();  // the start-up's first step: the instance lock, then the window
    ASSERT_GE(journal_.size(), 6u);
    EXPECT_EQ(Journal(journal_.begin(), journal_.begin() + 6),
              (Journal{"VM resetTelemetry", "MB setStatus setup", "VM resetTelemetry",
                       "MB progress Starting up...", "PM start 2.000000", "WC open"}));
    // A second launch hands over with the reopen signal: the window opens, nothing ends.
    journal_.clear();
    ASSERT_TRUE(application_.onSignal);
    application_.onSignal(kReopenSignal);
    EXPECT_EQ(journal_, (Journal{"WC open"}));
    EXPECT_EQ(application_.terminateRequests, 0);
    EXPECT_TRUE(
        contains(recorderLines(), "[orvalen-recorder] Another launch handed over \u2014 opening the window"));
    pumpUntil([&] { return recorder.hasFinishedStartUp(); });  // nothing of it left to outlive the delegate
}

TEST_F(RecorderDelegateTest, MenuAndConsoleActionsReachTheDelegate) {
    struct ActionCase {
        const char* name;
        std::function<void(RecordingSurfaces&)> before;
        std::function<void(RecordingSurfaces&)> act;
        Journal expected;
    };
    const ActionCase cases[] = {
        {"menu: open window", {}, [](RecordingSurfaces& s) { s.tray->onOpenWindow(); }, {"WC open"}},
        {"menu: statistics before the first snapshot",
         {},
         [](RecordingSurfaces& s) {
             status::StatsSnapshot stats;
             stats.displayCount = 2;
             s.tray->onStatsUpdated(stats);
         },
         {"VM updateTelemetry 2", "VM updatePipelineActivity none"}},
        {"menu: statistics with a snapshot",
         [](RecordingSurfaces& s) { s.pipelineMonitor->snapshot = statusfiles::PipelineSnapshot{}; },
         [](RecordingSurfaces& s) { s.tray->onStatsUpdated(status::StatsSnapshot{}); },
         {"VM updateTelemetry -1", "VM updatePipelineActivity snapshot"}},
        {"console: open the console",
         {},
         [](RecordingSurfaces& s) { s.viewModel->onOpenTrustConsole(); },
         {"VM goToTrustConsoleAfterFirstAnswer", "VM setNavigation health", "WC open"}},
        {"console: open learning",
         {},
         [](RecordingSurfaces& s) { s.viewModel->onOpenLearningCenter(); },
         {"VM goToTrustConsoleAfterFirstAnswer", "VM setNavigation learn", "WC open"}},
        {"menu: open learning",
         {},
         [](RecordingSurfaces& s) { s.tray->onOpenLearningCenter(); },
         {"VM goToTrustConsoleAfterFirstAnswer", "VM setNavigation learn", "WC open"}},
        {"menu: skip onboarding without an answer",
         {},
         [](RecordingSurfaces& s) { s.tray->onSkipOnboarding(); },
         {"VM dismissOnboarding", "VM setNavigation health",
          "MB setOnboardingMenuState dismissedRecovery(false)"}},
        {"menu: skip onboarding with an answer",
         [](RecordingSurfaces& s) { s.viewModel->answer = status::CachedFirstQuestionAnswer{}; },
         [](RecordingSurfaces& s) { s.tray->onSkipOnboarding(); },
         {"VM dismissOnboarding", "VM setNavigation health",
          "MB setOnboardingMenuState dismissedRecovery(true)"}},
        // The onboarding loop's own cases are OnboardingProbeLoopTests'; the menu's question first
        // brings the first run forward.
        {"menu: ask the first question before analysis has started",
         {},
         [](RecordingSurfaces& s) { s.tray->onAskFirstQuestion(); },
         {"WC openFirstRun",
          "VM markFirstQuestionUnavailable Orvalen is still getting ready. Try again after "
          "capture and analysis start."}},
    };
    launchAndStartUp();
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            c.before(surfaces_);
        }
        journal_.clear();
        c.act(surfaces_);
        mainActor_.runPending();  // actions that start a task run when the main actor turns
        EXPECT_EQ(journal_, c.expected);
    }
}

// A reset of the onboarding warms up again where the recorder has screen capture access, and asks
// for the set-up where it waits for it.
TEST_F(RecorderDelegateTest, AnOnboardingResetFollowsTheRecordersAccess) {
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "with access" : "without access");
        resetDelegate();
        permission_.granted = granted;
        launchAndStartUp();
        ASSERT_EQ(delegate().recorderState().accessGranted, granted);
        journal_.clear();
        surfaces_.tray->onResetOnboarding();
        mainActor_.runPending();
        EXPECT_EQ(journal_, (Journal{"VM resetOnboardingForDebugging",
                                     granted ? "MB setOnboardingMenuState warmingUp"
                                             : "MB setOnboardingMenuState setupRequired",
                                     "WC openFirstRun"}));
        journal_.clear();
        surfaces_.viewModel->onResetOnboarding();
        mainActor_.runPending();
        EXPECT_EQ(journal_, (Journal{granted ? "MB setOnboardingMenuState warmingUp"
                                             : "MB setOnboardingMenuState setupRequired",
                                     "WC openFirstRun"}));
    }
}

TEST_F(RecorderDelegateTest, WithScreenCaptureTheStartUpMigratesOpensTheStoreAndStartsThePipeline) {
    const struct {
        const char* name;
        ViewModel::OnboardingOutcome outcome;
        bool warmsUpOnboarding;
    } cases[] = {
        {"onboarding open", ViewModel::OnboardingOutcome::notCompleted, true},
        {"onboarding activated", ViewModel::OnboardingOutcome::activated, false},
        {"onboarding dismissed", ViewModel::OnboardingOutcome::dismissed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetDelegate();
        fs::remove_all(home_.orvalenFolder());
        journal_.clear();
        log_.clear();
        delegate();
        surfaces_.viewModel->outcome = c.outcome;
        launchAndStartUp();

        const std::string database = (home_.orvalenFolder() / "orvalen.db").string();
        const std::vector<std::string> lines = recorderLines();
        ASSERT_EQ(lines.size(), 10u) << ::testing::PrintToString(lines);
        EXPECT_EQ(
            std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{
                "[orvalen-recorder] Applied 7 migration(s). Schema version: 24",
                "[orvalen-recorder] Screen capture access: granted",
                "[orvalen-recorder] Opening database at " + database, "[orvalen-recorder] Database ready",
                // The pipeline, capture-only while the asset task runs.
                "[orvalen-recorder] Found 1 display(s). Starting capture for ALL.",
                "[orvalen-recorder] WARNING: GLiNER model path missing \u2014 entity extraction disabled",
                "[orvalen-recorder] Bootstrap incomplete — capture-only mode active; inference queue will "
                "start after assets are ready",
                "[orvalen-recorder] Running. High-water=500 Low-water=100 Threshold=4 QueueStreak=10 "
                "ChurnThreshold=20/min ChurnInterval=30.0s ScreenLock=active",
                "[orvalen-recorder] Sleep/wake hooks installed (daemon mode)"}));
        EXPECT_TRUE(
            containsInOrder(journal_, {"MB setCLISyncStatus", "PERM preflight granted",
                                       "MB setStatus degraded(Capture running — analysis unavailable)",
                                       "MB startStatsTimer 1", "VM updateDisplayCountTelemetry 1"}))
            << ::testing::PrintToString(journal_);
        EXPECT_EQ(contains(journal_, "VM setOnboardingWarmingUp Starting capture and analysis…"),
                  c.warmsUpOnboarding);
        EXPECT_EQ(contains(journal_, "MB setOnboardingMenuState warmingUp"), c.warmsUpOnboarding);
        EXPECT_FALSE(contains(journal_, "PERM reset"));

        EXPECT_EQ(::orvalen::testing::queryRows(fs::path(database), "PRAGMA user_version"),
                  std::vector<std::string>{"24"});
        ASSERT_NE(delegate().components().captureStore(), nullptr);
        ASSERT_EQ(delegate().components().captures().size(), 1u);
        // The capture's first frame, at once; the next one waits for the clock.
        pumpUntil([&] { return delegate().components().captureStore()->pendingFrameCount() == 1; });
        settle();
        EXPECT_EQ(delegate().components().captureStore()->pendingFrameCount(), 1);
        EXPECT_NE(delegate().components().backpressure(), nullptr);
        EXPECT_TRUE(delegate().isInstallingPython()) << "the asset task was started";
        EXPECT_EQ(application_.terminateRequests, 0);
    }
}

// The start-up's own steps without access are RecorderStartUpTests' cases; here, what the delegate
// makes of them.
TEST_F(RecorderDelegateTest, WithoutScreenCaptureItPreparesTheWayToAllowItAndCapturesNothing) {
    permission_.granted = false;
    launchAndStartUp();
    EXPECT_EQ(menuStatuses().back(), "permissionNeeded");
    EXPECT_EQ(delegate().components().captureStore(), nullptr);
    EXPECT_EQ(delegate().components().backpressure(), nullptr);
    EXPECT_TRUE(delegate().isInstallingPython()) << "the assets are prepared while access is missing";
    EXPECT_TRUE(surfaces_.tray->onRelaunch) << "the menu offers the relaunch";
}

TEST_F(RecorderDelegateTest, QuitStopsTheMonitorClearsTelemetryClosesTheStoresAndReleasesTheMenu) {
    launchAndStartUp();
    journal_.clear();
    log_.clear();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(delegate().quit());
    EXPECT_LT(std::chrono::steady_clock::now() - started, OrvalenRecorderDelegate::kQuitBound);
    EXPECT_EQ(journal_, (Journal{"PM stop", "VM resetTelemetry"}));
    EXPECT_EQ(recorderLines(),
              std::vector<std::string>{"[orvalen-recorder] applicationWillTerminate — cleaning up"});
    EXPECT_EQ(delegate().tray(), nullptr);
    ASSERT_NE(delegate().components().captureStore(), nullptr);
    EXPECT_THROW(delegate().components().captureStore()->pendingFrameCount(), store::FrameStoreError);
}

TEST_F(RecorderDelegateTest, QuitBeforeAnyStoreWasOpenedEndsAtOnce) {
    permission_.granted = false;
    launchAndStartUp();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(delegate().quit());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_EQ(delegate().tray(), nullptr);
}

}  // namespace
}  // namespace orvalen::app
