// OnboardingProbeLoopTests.cpp: the onboarding's background probe loop and the user's first
// question as a part of their own (LifecyclePartFixture.h), driven as the delegate drives it (the
// onboarding reset starts the loop, the dismissal ends it, the ask actions ask the question), with
// scripted probes and a task clock moved by hand. Each case has a recorder of its own in a migrated
// database; where analysis has to have started, the analysis side is built through its components
// (a real inference queue, never started). No screen, no bridge.
#include <App/Onboarding/OnboardingLoop.h>

#include "LifecyclePartFixture.h"
#include "ScriptedFirstQuestionProbes.h"

#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>
#include <Store/MigrationRunner.h>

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
using Outcome = console::ConsoleViewModelPort::OnboardingOutcome;

constexpr const char* kQuestion = "What was I working on before this?";
constexpr const char* kWaitingText = "Waiting for a stronger recent observation window";
constexpr const char* kWarmingUpText = "Analysis is still warming up. Keep working normally.";

status::CachedFirstQuestionAnswer answerTo(std::string question, std::string answer) {
    return {std::move(question),
            std::move(answer),
            {{"o1", "16/12/2026, 14:02", "Editing the parser", ""}},
            "since 14:00"};
}

// Public: the cases' tables reach the fixture through a reference.
class OnboardingProbeLoopTest : public testing::LifecyclePartTest {
public:
    void SetUp() override { startRecorder(); }

    // A new recorder's loop over a new database, with new scripted probes; the previous one, if any,
    // goes first. `makeProbe` none: the scripted probes.
    void startRecorder(MakeFirstQuestionProbe makeProbe = nullptr) {
        loop_.reset();
        analysisStart_.reset();
        recorder_.reset();
        fs::remove_all(home_.orvalenFolder());
        fs::create_directories(home_.orvalenFolder());
        recorder_ = std::make_unique<RecorderComponents>(mainActor_, home_.orvalenFolder());
        store::MigrationRunner::run(recorder_->databasePath().string(),
                                    *store::MigrationRunner::resolveMigrationsDir());
        probes_ = std::make_unique<ScriptedProbes>(clock_);
        analysisStart_ = std::make_unique<AnalysisStart>(
            *recorder_, surfaces_, models_,
            AnalysisStart::Circumstances{[] { return false; }, [] { return false; }});
        loop_ = std::make_unique<OnboardingLoop>(
            *recorder_, surfaces_, *analysisStart_,
            OnboardingProbing{makeProbe ? std::move(makeProbe) : probes_->maker(), &clock_});
        // The console's actions, as the delegate wires them.
        viewModel_.onDismissOnboarding = [this] { loop_->onDismissed(); };
        viewModel_.onAskFirstQuestion = [this] {
            asio::co_spawn(recorder_->mainExecutor(), loop_->answerFirstQuestion(), LogUncaught{"[test]"});
        };
        viewModel_.outcome = Outcome::notCompleted;
        viewModel_.answer.reset();
        viewModel_.showsOnboardingShell = false;
        mirror_.update(
            [](status::RecorderFacts& facts) { facts.access = status::RecorderFacts::Access::granted; });
        viewModel_.prompt = kQuestion;
        journal_.clear();
        log_.clear();
    }

    testing::RecordingViewModel& viewModel() { return viewModel_; }
    ScriptedProbes& probes() { return *probes_; }
    OnboardingLoop& loop() { return *loop_; }

    void startAnalysis() { testing::buildAnalysisForProbes(*recorder_); }

    // The console's onboarding reset, with screen capture access: the way to (re)start the loop.
    void resetOnboarding() {
        loop_->onReset();
        mainActor_.runPending();
    }
    // The menu's skip, which dismisses the onboarding in the console.
    void skipOnboarding() { viewModel_.dismissOnboarding(); }

    // Whether the loop rests now, for `delay` from this instant (nothing else sleeps on the clock).
    bool restsFor(Clock::Duration delay) const {
        return clock_.sleeperCount() == 1 && clock_.nextDeadline() == clock_.now() + delay;
    }
    // Moves the clock on by `step` and lets the loop run its pass until it rests for the next 60 s.
    void passToNextRest(Clock::Duration step) {
        clock_.advance(step);
        pumpUntil([&] { return restsFor(60s); });
    }

    ::orvalen::testing::ManualTaskClock clock_;  // the loop's
    RuntimeModels models_;
    std::unique_ptr<ScriptedProbes> probes_;
    std::unique_ptr<RecorderComponents> recorder_;
    std::unique_ptr<AnalysisStart> analysisStart_;
    std::unique_ptr<OnboardingLoop> loop_;  // last: goes first
};

TEST_F(OnboardingProbeLoopTest, ProbesEveryMinuteUntilAnAnswerIsReadyThenOpensTheConsole) {
    startAnalysis();
    viewModel().showsOnboardingShell = true;
    probes().script(
        Priority::normal,
        {FirstQuestionProbe::WarmingUp{kWaitingText}, FirstQuestionProbe::FailedSoft{kWarmingUpText},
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
        {"no recent observations",
         5s,
         {"VM setOnboardingWarmingUp " + std::string(kWaitingText), "MB setOnboardingMenuState warmingUp"}},
        {"generation failed",
         60s,
         {"VM setOnboardingWarmingUp " + std::string(kWarmingUpText), "MB setOnboardingMenuState warmingUp"}},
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
    EXPECT_FALSE(loop().isProbeRunning());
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

// Nothing warms up without the runtime files: the page's readiness row says what analysis waits for,
// and leaves what recording does to the capture row, which follows the recorder's state.
TEST_F(OnboardingProbeLoopTest, WithoutItsRuntimeFilesTheLoopSaysWhatAnalysisWaitsFor) {
    mirror_.update([](status::RecorderFacts& facts) {
        facts.runtime = status::RecorderFacts::Runtime::failed;
        facts.runtimeFilesMissing = "The runtime files could not be downloaded: Download failed: no route";
        facts.captureOnly = true;
    });
    resetOnboarding();
    journal_.clear();
    passToNextRest(5s);
    EXPECT_EQ(journal_,
              (Journal{"VM setOnboardingWarmingUp Analysis waits for its runtime files, which could not "
                       "be downloaded.",
                       "MB setOnboardingMenuState warmingUp"}));
    EXPECT_TRUE(probes().opens().empty()) << "no probe while analysis cannot run";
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
         [](OnboardingProbeLoopTest& t) { t.skipOnboarding(); },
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
    EXPECT_TRUE(loop().isProbeRunning());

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
    pumpUntil([&] { return !loop().isProbeRunning(); });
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
        Journal shown;
        std::vector<Priority> opens;
    } cases[] = {
        {"before analysis has started", false, {}, {gettingReady}, {}},
        {"the cached answer's own question: shown without a probe",
         true,
         [](OnboardingProbeLoopTest& t) { t.viewModel().answer = answerTo(kQuestion, "Cached."); },
         {"VM startFirstQuestion", "VM finishFirstQuestion Cached.",
          "MB setOnboardingMenuState dismissedRecovery(false)"},
         {}},
        {"another question than the cached answer's",
         true,
         [](OnboardingProbeLoopTest& t) {
             t.viewModel().answer = answerTo("What did I do today?", "Cached.");
             t.probes().script(Priority::critical, {FirstQuestionProbe::Ready{answerTo(kQuestion, "New.")}});
         },
         {"VM startFirstQuestion", "VM setCachedFirstQuestionAnswer New.", "VM finishFirstQuestion New.",
          "MB setOnboardingMenuState dismissedRecovery(false)"},
         {Priority::critical}},
        {"nothing recent to answer from",
         true,
         [](OnboardingProbeLoopTest& t) {
             t.probes().script(Priority::critical, {FirstQuestionProbe::WarmingUp{kWaitingText}});
         },
         {"VM startFirstQuestion", tooFew},
         {Priority::critical}},
        {"generation failed",
         true,
         [](OnboardingProbeLoopTest& t) {
             t.probes().script(Priority::critical, {FirstQuestionProbe::FailedSoft{kWarmingUpText}});
         },
         {"VM startFirstQuestion", "VM failFirstQuestion " + std::string(kWarmingUpText)},
         {Priority::critical}},
        {"the database cannot be opened",
         true,
         [](OnboardingProbeLoopTest& t) { t.probes().failOpens(1, "the database is locked"); },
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
        viewModel().onAskFirstQuestion();
        pumpUntil([&] { return journal_.size() >= c.shown.size(); });
        EXPECT_EQ(journal_, c.shown);
        EXPECT_EQ(probes().opens(), c.opens);
    }
}

TEST_F(OnboardingProbeLoopTest, TheRealProbeThatCannotOpenTheDatabaseShowsWhy) {
    startRecorder(makeQueuedFirstQuestionProbe);
    startAnalysis();
    const fs::path database = recorder_->databasePath();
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
