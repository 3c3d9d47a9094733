// OnboardingProbeLoopTests.cpp: the onboarding's background probe loop and the user's first
// question, driven through the delegate's own paths (the console's onboarding reset starts the
// loop, the console's and the menu's ask actions ask the question), with scripted probes and a task
// clock moved by hand. The start-up runs for real in a temporary home, without screen capture
// access so that it stops before the pipeline; where analysis has to have started, the analysis
// side is built through the components (a real inference queue, never started).
#include <App/OrvalenRecorderDelegate.h>

#include "DelegateFakes.h"
#include "MainActorPumping.h"
#include "ScriptedFirstQuestionProbes.h"

#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using status::FirstQuestionProbe;
using testing::Journal;
using testing::ScriptedProbes;
using Priority = analysis::InferenceQueue::Priority;
using Outcome = console::TrustCenterViewModelPort::OnboardingOutcome;

constexpr const char* kQuestion = "What was I working on before this?";
constexpr const char* kWaitingText = "Waiting for a stronger recent observation window";
constexpr const char* kWarmingUpText = "Analysis is still warming up. Keep working normally.";

status::CachedFirstQuestionAnswer answerTo(std::string question, std::string answer) {
    return {std::move(question), std::move(answer), {{"o1", "16/12/2026, 14:02", "Editing the parser", ""}},
            "since 14:00"};
}

// Public: the cases' tables reach the fixture through a reference.
class OnboardingProbeLoopTest : public ::testing::Test {
public:
    void SetUp() override { startRecorder(); }

    // A new delegate through the start-up, with new scripted probes; the previous delegate, if any,
    // goes first (it holds the instance lock). `makeProbe` none: the scripted probes.
    void startRecorder(MakeFirstQuestionProbe makeProbe = nullptr) {
        delegate_.reset();
        fs::remove_all(home_.orvalenFolder());
        probes_ = std::make_unique<ScriptedProbes>(clock_);
        permission_.granted = false;  // the start-up stops before the pipeline
        RecorderLaunch launch;
        launch.dataFolder = home_.orvalenFolder();
        launch.executable = executablePath();
        delegate_ = std::make_unique<OrvalenRecorderDelegate>(
            platformParts_.platform(mainActor_, application_, permission_), surfaces_.make(),
            std::move(launch),
            OnboardingProbing{makeProbe ? std::move(makeProbe) : probes_->maker(), &clock_});
        delegate_->applicationDidFinishLaunching();
        pumpUntil([&] { return delegate_->hasFinishedStartUp(); });
        viewModel().permission = true;
        viewModel().prompt = kQuestion;
        journal_.clear();
        log_.clear();
    }

    testing::RecordingViewModel& viewModel() { return *surfaces_.viewModel; }
    ScriptedProbes& probes() { return *probes_; }

    void startAnalysis() { testing::buildAnalysisForProbes(delegate_->components()); }

    // The console's onboarding reset, with screen capture access: the delegate's way to (re)start
    // the loop.
    void resetOnboarding() {
        viewModel().onResetOnboarding();
        mainActor_.runPending();
    }

    template <typename Condition>
    void pumpUntil(Condition condition) {
        testing::pumpMainActorUntil(mainActor_, condition);
    }

    // Whether the loop rests now, for `delay` from this instant (nothing else sleeps on the clock).
    bool restsFor(Clock::Duration delay) const {
        return clock_.sleeperCount() == 1 && clock_.nextDeadline() == clock_.now() + delay;
    }
    // Moves the clock on by `step` and lets the loop run its pass until it rests for the next 60 s.
    void passToNextRest(Clock::Duration step) {
        clock_.advance(step);
        pumpUntil([&] { return restsFor(60s); });
    }

    ::orvalen::testing::TemporaryHome home_;
    ::orvalen::testing::ScopedEnvironmentVariable pathFolders_{"ORVALEN_PATH_FOLDERS",
                                                               (home_.path() / "bin").string()};
    ::orvalen::testing::ScopedLogCapture log_;
    Journal journal_;
    ::orvalen::testing::ManualMainActor mainActor_;
    testing::SilentPlatformParts platformParts_;  // outlives the delegate
    ::orvalen::testing::ManualTaskClock clock_;
    testing::FakeApplication application_;
    testing::FakeScreenCapturePermission permission_{journal_};
    testing::RecordingSurfaces surfaces_{journal_};
    std::unique_ptr<ScriptedProbes> probes_;
    std::unique_ptr<OrvalenRecorderDelegate> delegate_;  // last: goes first
};

TEST_F(OnboardingProbeLoopTest, ProbesEveryMinuteUntilAnAnswerIsReadyThenOpensTheConsole) {
    startAnalysis();
    viewModel().showsOnboardingShell = true;
    probes().script(Priority::normal,
                    {FirstQuestionProbe::WarmingUp{kWaitingText},
                     FirstQuestionProbe::FailedSoft{kWarmingUpText},
                     FirstQuestionProbe::Ready{answerTo(kQuestion, "You edited the parser.")}});

    resetOnboarding();
    EXPECT_EQ(journal_, (Journal{"MB setOnboardingMenuState warmingUp", "WC openFirstRun"}));
    EXPECT_TRUE(restsFor(5s)) << "the loop first waits 5 s";
    EXPECT_TRUE(probes().runs().empty());

    const struct {
        const char* name;
        Clock::Duration wait;
        Journal shown;
    } passes[] = {
        {"no recent observations", 5s, {"VM setOnboardingWarmingUp " + std::string(kWaitingText),
                                        "MB setOnboardingMenuState warmingUp"}},
        {"generation failed", 60s, {"VM setOnboardingWarmingUp " + std::string(kWarmingUpText),
                                    "MB setOnboardingMenuState warmingUp"}},
    };
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.name);
        journal_.clear();
        passToNextRest(pass.wait);
        EXPECT_EQ(journal_, pass.shown);
    }

    journal_.clear();
    clock_.advance(60s);
    pumpUntil([&] { return journal_.size() == 3; });
    EXPECT_EQ(journal_, (Journal{"VM setOnboardingReady You edited the parser.",
                                 "MB setOnboardingMenuState ready", "WC open"}));
    EXPECT_EQ(clock_.sleeperCount(), 0u) << "a ready answer ends the loop";
    EXPECT_EQ(viewModel().answer, answerTo(kQuestion, "You edited the parser."));
    EXPECT_EQ(probes().opens(), std::vector<Priority>{Priority::normal}) << "one probe, kept for every pass";
    EXPECT_EQ(probes().runs(), std::vector<ScriptedProbes::Run>(3, {kQuestion, Priority::normal}));
    EXPECT_FALSE(delegate_->isOnboardingProbeRunning());
}

TEST_F(OnboardingProbeLoopTest, WaitsWithoutProbingUntilAnalysisStartsAndOpensTheConsoleOnlyForTheShell) {
    probes().script(Priority::normal, {FirstQuestionProbe::Ready{answerTo(kQuestion, "An answer.")}});
    resetOnboarding();
    for (const Clock::Duration wait : {5s, 60s}) {
        journal_.clear();
        passToNextRest(wait);
        EXPECT_EQ(journal_, (Journal{"VM setOnboardingWarmingUp Starting capture and analysis\u2026",
                                     "MB setOnboardingMenuState warmingUp"}));
    }
    EXPECT_TRUE(probes().opens().empty()) << "no probe before analysis has started";

    startAnalysis();
    journal_.clear();
    clock_.advance(60s);
    pumpUntil([&] { return journal_.size() == 2; });
    EXPECT_EQ(journal_, (Journal{"VM setOnboardingReady An answer.", "MB setOnboardingMenuState ready"}))
        << "the console does not open while it shows no onboarding";
    EXPECT_EQ(clock_.sleeperCount(), 0u);
}

TEST_F(OnboardingProbeLoopTest, AProbeThatCannotOpenTheDatabaseIsMadeAgainAtTheNextPass) {
    startAnalysis();
    probes().failOpens(1, "unable to open database file");
    probes().script(Priority::normal, {FirstQuestionProbe::Ready{answerTo(kQuestion, "An answer.")}});
    resetOnboarding();
    journal_.clear();
    passToNextRest(5s);
    EXPECT_EQ(journal_, (Journal{"VM setOnboardingWarmingUp " + std::string(kWarmingUpText),
                                 "MB setOnboardingMenuState warmingUp"}));
    EXPECT_TRUE(probes().runs().empty());
    EXPECT_TRUE(log_.messagesStartingWith("[orvalen-recorder]").empty()) << "the failure is not logged";

    journal_.clear();
    clock_.advance(60s);
    pumpUntil([&] { return journal_.size() == 2; });
    EXPECT_EQ(journal_.front(), "VM setOnboardingReady An answer.");
    EXPECT_EQ(probes().opens(), (std::vector<Priority>{Priority::normal, Priority::normal}));
}

TEST_F(OnboardingProbeLoopTest, TheLoopEndsWhenTheOnboardingEndsAnAnswerIsCachedOrItIsCancelled) {
    const struct {
        const char* name;
        std::function<void(OnboardingProbeLoopTest&)> before;  // before the loop is started
        std::function<void(OnboardingProbeLoopTest&)> during;  // while it rests its first 5 s
        Journal shownAfterTheStart;
    } cases[] = {
        {"activated before the start: nothing starts",
         [](OnboardingProbeLoopTest& t) { t.viewModel().outcome = Outcome::activated; },
         {},
         {}},
        {"dismissed before the start: nothing starts",
         [](OnboardingProbeLoopTest& t) { t.viewModel().outcome = Outcome::dismissed; },
         {},
         {}},
        {"a cached answer: the loop ends after its first wait",
         [](OnboardingProbeLoopTest& t) { t.viewModel().answer = answerTo(kQuestion, "Cached."); },
         {},
         {}},
        {"activated while it rests: a start then leaves it alone, and it ends at its next pass",
         {},
         [](OnboardingProbeLoopTest& t) {
             t.viewModel().outcome = Outcome::activated;
             t.resetOnboarding();
             EXPECT_TRUE(t.restsFor(5s)) << "the running loop was left alone";
         },
         {"MB setOnboardingMenuState warmingUp", "WC openFirstRun"}},
        {"dismissed from the menu while it rests",
         {},
         [](OnboardingProbeLoopTest& t) { t.surfaces_.menuBar->onSkipOnboarding(); },
         {"VM dismissOnboarding", "VM setNavigation health",
          "MB setOnboardingMenuState dismissedRecovery(false)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startRecorder();
        startAnalysis();
        if (c.before) {
            c.before(*this);
        }
        resetOnboarding();
        journal_.clear();
        if (c.during) {
            c.during(*this);
        }
        clock_.advance(5s);
        pumpUntil([&] { return clock_.sleeperCount() == 0; });
        EXPECT_EQ(journal_, c.shownAfterTheStart);
        EXPECT_TRUE(probes().runs().empty());
    }
}

TEST_F(OnboardingProbeLoopTest, StartingTwiceLeavesOneLoop) {
    startAnalysis();
    probes().script(Priority::normal, {FirstQuestionProbe::WarmingUp{kWaitingText}});
    resetOnboarding();
    resetOnboarding();
    pumpUntil([&] { return clock_.sleeperCount() == 1; });
    EXPECT_TRUE(restsFor(5s)) << "the first loop's wait was cut short and the loop ended";

    journal_.clear();
    passToNextRest(5s);
    EXPECT_EQ(probes().runs().size(), 1u);
    EXPECT_EQ(journal_, (Journal{"VM setOnboardingWarmingUp " + std::string(kWaitingText),
                                 "MB setOnboardingMenuState warmingUp"}));
}

TEST_F(OnboardingProbeLoopTest, TheUsersAnswerEndsTheLoopAndABackgroundResultArrivingLaterChangesNothing) {
    startAnalysis();
    probes().takeForBackgroundRuns(30s);
    probes().script(Priority::normal,
                    {FirstQuestionProbe::Ready{answerTo(kQuestion, "From the background.")}});
    probes().script(Priority::critical, {FirstQuestionProbe::Ready{answerTo(kQuestion, "For the user.")}});
    resetOnboarding();
    clock_.advance(5s);
    pumpUntil([&] { return !probes().runs().empty(); });
    EXPECT_TRUE(delegate_->isOnboardingProbeRunning());

    // The user's question does not wait for the background probe.
    journal_.clear();
    viewModel().onAskFirstQuestion();
    pumpUntil([&] { return journal_.size() == 4; });
    EXPECT_EQ(journal_, (Journal{"VM startFirstQuestion", "VM setCachedFirstQuestionAnswer For the user.",
                                 "VM finishFirstQuestion For the user.",
                                 "MB setOnboardingMenuState dismissedRecovery(false)"}));
    EXPECT_EQ(probes().runs(), (std::vector<ScriptedProbes::Run>{{kQuestion, Priority::normal},
                                                                {kQuestion, Priority::critical}}));

    journal_.clear();
    clock_.advance(30s);
    pumpUntil([&] { return !delegate_->isOnboardingProbeRunning(); });
    EXPECT_EQ(probes().finishedRuns(), 2) << "cancelling the loop did not cut its probe short";
    EXPECT_TRUE(journal_.empty()) << ::testing::PrintToString(journal_);
    EXPECT_EQ(clock_.sleeperCount(), 0u);
    EXPECT_EQ(viewModel().answer->answer, "For the user.");
}

TEST_F(OnboardingProbeLoopTest, TheUsersQuestionShowsWhatItCameTo) {
    const std::string gettingReady =
        "VM markFirstQuestionUnavailable Orvalen is still getting ready. Try again after capture and "
        "analysis start.";
    const std::string tooFew =
        "VM markFirstQuestionUnavailable Orvalen is still building enough recent analyzed observations. "
        "Try again in a few minutes.";
    const struct {
        const char* name;
        bool analysisStarted;
        std::function<void(OnboardingProbeLoopTest&)> prepare;
        bool fromTheMenu;
        Journal shown;
        std::vector<Priority> opens;
    } cases[] = {
        {"before analysis has started", false, {}, false, {gettingReady}, {}},
        {"from the menu, which opens the first run first", false, {}, true, {"WC openFirstRun", gettingReady}, {}},
        {"the cached answer's own question: shown without a probe",
         true,
         [](OnboardingProbeLoopTest& t) { t.viewModel().answer = answerTo(kQuestion, "Cached."); },
         false,
         {"VM startFirstQuestion", "VM finishFirstQuestion Cached.",
          "MB setOnboardingMenuState dismissedRecovery(false)"},
         {}},
        {"another question than the cached answer's",
         true,
         [](OnboardingProbeLoopTest& t) {
             t.viewModel().answer = answerTo("What did I do today?", "Cached.");
             t.probes().script(Priority::critical, {FirstQuestionProbe::Ready{answerTo(kQuestion, "New.")}});
         },
         false,
         {"VM startFirstQuestion", "VM setCachedFirstQuestionAnswer New.", "VM finishFirstQuestion New.",
          "MB setOnboardingMenuState dismissedRecovery(false)"},
         {Priority::critical}},
        {"nothing recent to answer from",
         true,
         [](OnboardingProbeLoopTest& t) {
             t.probes().script(Priority::critical, {FirstQuestionProbe::WarmingUp{kWaitingText}});
         },
         false,
         {"VM startFirstQuestion", tooFew},
         {Priority::critical}},
        {"generation failed",
         true,
         [](OnboardingProbeLoopTest& t) {
             t.probes().script(Priority::critical, {FirstQuestionProbe::FailedSoft{kWarmingUpText}});
         },
         false,
         {"VM startFirstQuestion", "VM failFirstQuestion " + std::string(kWarmingUpText)},
         {Priority::critical}},
        {"the database cannot be opened",
         true,
         [](OnboardingProbeLoopTest& t) { t.probes().failOpens(1, "the database is locked"); },
         false,
         {"VM startFirstQuestion", "VM failFirstQuestion the database is locked"},
         {Priority::critical}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startRecorder();
        if (c.analysisStarted) {
            startAnalysis();
        }
        if (c.prepare) {
            c.prepare(*this);
        }
        if (c.fromTheMenu) {
            surfaces_.menuBar->onAskFirstQuestion();
        } else {
            viewModel().onAskFirstQuestion();
        }
        pumpUntil([&] { return journal_.size() >= c.shown.size(); });
        EXPECT_EQ(journal_, c.shown);
        EXPECT_EQ(probes().opens(), c.opens);
    }
}

TEST_F(OnboardingProbeLoopTest, TheRealProbeThatCannotOpenTheDatabaseShowsWhy) {
    startRecorder(makeQueuedFirstQuestionProbe);
    startAnalysis();
    const fs::path database = delegate_->components().databasePath();
    fs::remove(database);  // the stores keep their open connections; a new one finds no file
    std::string why;
    try {
        sqlitesupport::SQLiteReadConnection connection(database);
    } catch (const std::exception& error) {
        why = error.what();
    }
    ASSERT_FALSE(why.empty());

    viewModel().onAskFirstQuestion();
    pumpUntil([&] { return journal_.size() == 2; });
    EXPECT_EQ(journal_, (Journal{"VM startFirstQuestion", "VM failFirstQuestion " + why}));
}

}  // namespace
}  // namespace orvalen::app
