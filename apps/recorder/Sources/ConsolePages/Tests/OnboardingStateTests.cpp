// OnboardingStateTests.cpp: the first-run onboarding inside the view model: the outcome kept in
// the user's settings across launches, the stage table, the first question's states, which of
// shell and console the window shows, and the answer's presentation.
#include <ConsolePages/ConsoleViewModel.h>

#include "ConsoleFakes.h"

#include <gtest/gtest.h>

namespace orvalen::console {
namespace {

using testing::ModelFixture;
using Evidence = ConsoleViewModel::FirstQuestionEvidenceItem;
using Answer = ConsoleViewModel::CachedFirstQuestionAnswer;

Evidence evidence(const std::string& id) {
    return {id, "16.12.26, 14:0" + id, "Edited " + id, "Apps: Code"};
}

Answer cachedAnswer() {
    return {"What was I working on before this?",
            "You were fixing the parser.",
            {evidence("1"), evidence("2")},
            "since 2:05 PM"};
}

// Puts a fresh model (outcome notCompleted) into a stage the way the start-up would.
void enterStage(ConsoleViewModel& model, OnboardingStage stage) {
    switch (stage) {
        case OnboardingStage::setupRequired:
            model.setOnboardingSetupRequired(SetupRequiredReason::accessMissing);
            return;
        case OnboardingStage::warmingUp:
            model.setOnboardingWarmingUp("Starting capture and analysis\u2026");
            return;
        case OnboardingStage::ready:
            model.setOnboardingReady(cachedAnswer());
            return;
        case OnboardingStage::firstAnswer:
            model.finishFirstQuestion("Answer", {}, "");
            return;
        case OnboardingStage::running:
            model.goToTrustConsoleAfterFirstAnswer();
            return;
    }
}

const char* stageName(OnboardingStage stage) {
    static const char* const kNames[] = {"setupRequired", "warmingUp", "ready", "firstAnswer", "running"};
    return kNames[static_cast<int>(stage)];
}

TEST(OnboardingState, StagesMoveAsTheTableSays) {
    using Stage = OnboardingStage;
    struct Event {
        const char* name;
        void (*apply)(ConsoleViewModel&);
        // The stage after the event, from setupRequired, warmingUp, ready, firstAnswer, running. The
        // first answer activates the onboarding, so from there the probe's events change nothing.
        Stage after[5];
    };
    const Event events[] = {
        {"setOnboardingSetupRequired",
         [](ConsoleViewModel& m) { m.setOnboardingSetupRequired(SetupRequiredReason::accessMissing); },
         {Stage::setupRequired, Stage::setupRequired, Stage::setupRequired, Stage::firstAnswer,
          Stage::setupRequired}},
        {"setOnboardingWarmingUp",
         [](ConsoleViewModel& m) { m.setOnboardingWarmingUp("x"); },
         {Stage::warmingUp, Stage::warmingUp, Stage::ready, Stage::firstAnswer, Stage::warmingUp}},
        {"failFirstQuestion",
         [](ConsoleViewModel& m) { m.failFirstQuestion("x"); },
         {Stage::warmingUp, Stage::warmingUp, Stage::ready, Stage::firstAnswer, Stage::warmingUp}},
        {"markFirstQuestionUnavailable",
         [](ConsoleViewModel& m) { m.markFirstQuestionUnavailable("x"); },
         {Stage::warmingUp, Stage::warmingUp, Stage::ready, Stage::firstAnswer, Stage::warmingUp}},
        {"setOnboardingReady",
         [](ConsoleViewModel& m) { m.setOnboardingReady(std::nullopt); },
         {Stage::ready, Stage::ready, Stage::ready, Stage::firstAnswer, Stage::ready}},
        {"finishFirstQuestion",
         [](ConsoleViewModel& m) { m.finishFirstQuestion("a", {}, ""); },
         {Stage::firstAnswer, Stage::firstAnswer, Stage::firstAnswer, Stage::firstAnswer,
          Stage::firstAnswer}},
        {"dismissOnboarding",
         [](ConsoleViewModel& m) { m.dismissOnboarding(); },
         {Stage::running, Stage::running, Stage::running, Stage::running, Stage::running}},
        {"goToTrustConsoleAfterFirstAnswer",
         [](ConsoleViewModel& m) { m.goToTrustConsoleAfterFirstAnswer(); },
         {Stage::running, Stage::running, Stage::running, Stage::running, Stage::running}},
    };
    const Stage starts[] = {Stage::setupRequired, Stage::warmingUp, Stage::ready, Stage::firstAnswer,
                            Stage::running};
    for (const Event& event : events) {
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(std::string(event.name) + " from " + stageName(starts[i]));
            ModelFixture fixture;
            enterStage(*fixture.model, starts[i]);
            ASSERT_EQ(fixture.model->onboardingStage(), starts[i]);
            event.apply(*fixture.model);
            EXPECT_EQ(fixture.model->onboardingStage(), event.after[i]);
        }
    }
}

TEST(OnboardingState, TheStoredOutcomeDecidesTheFirstStage) {
    struct Case {
        std::optional<std::string> stored;
        OnboardingOutcome outcome;
        OnboardingStage stage;
        bool shell;
        bool learning;
    };
    const Case cases[] = {
        {std::nullopt, OnboardingOutcome::notCompleted, OnboardingStage::warmingUp, true, false},
        {"notCompleted", OnboardingOutcome::notCompleted, OnboardingStage::warmingUp, true, false},
        {"activated", OnboardingOutcome::activated, OnboardingStage::running, false, true},
        {"dismissed", OnboardingOutcome::dismissed, OnboardingStage::running, false, true},
        {"Dismissed", OnboardingOutcome::notCompleted, OnboardingStage::warmingUp, true, false},
        {"", OnboardingOutcome::notCompleted, OnboardingStage::warmingUp, true, false},
        {"1", OnboardingOutcome::notCompleted, OnboardingStage::warmingUp, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(nothing)"));
        ModelFixture fixture(c.stored);
        EXPECT_EQ(fixture.model->onboardingOutcome(), c.outcome);
        EXPECT_EQ(fixture.model->onboardingStage(), c.stage);
        EXPECT_EQ(fixture.model->shouldShowOnboardingShell(), c.shell);
        EXPECT_EQ(fixture.model->learningCenterAvailable(), c.learning);
        EXPECT_EQ(fixture.defaults.writes, 0) << "loading writes nothing";
    }
}

TEST(OnboardingState, AFinishedOnboardingIgnoresTheProbeAndPermissionEvents) {
    ModelFixture fixture("dismissed");
    ConsoleViewModel& model = *fixture.model;
    testing::ChangeRecorder recorder(model);
    model.setOnboardingReady(cachedAnswer());
    model.setOnboardingWarmingUp("Analysis is still warming up. Keep working normally.");
    model.setOnboardingSetupRequired(SetupRequiredReason::accessMissing);
    model.failFirstQuestion("probe failed");
    EXPECT_EQ(model.onboardingStage(), OnboardingStage::running);
    EXPECT_EQ(model.cachedFirstQuestionAnswer(), std::nullopt) << "not even the answer is kept";
    EXPECT_EQ(model.onboardingReadinessDetail(), "Waiting for a stronger recent observation window");
    EXPECT_EQ(model.firstQuestionStatus(), FirstQuestionStatus::failed)
        << "the question's own state still moves";
}

TEST(OnboardingState, AReadyAnswerSurvivesLaterWarmUpMessages) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    model.setOnboardingReady(cachedAnswer());
    EXPECT_EQ(model.cachedFirstQuestionAnswer(), cachedAnswer());
    EXPECT_EQ(model.firstQuestionDetail(), "From your work since 2:05 PM.");
    EXPECT_TRUE(model.learningCenterAvailable());
    model.setOnboardingWarmingUp("  Waiting for frames\n");
    EXPECT_EQ(model.onboardingStage(), OnboardingStage::ready);
    EXPECT_EQ(model.onboardingReadinessDetail(), "Waiting for frames");
    EXPECT_EQ(model.cachedFirstQuestionAnswer(), cachedAnswer());
}

TEST(OnboardingState, ReadinessAndSourceTextsFallBackWhenBlank) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    model.setOnboardingWarmingUp(" \n");
    EXPECT_EQ(model.onboardingReadinessDetail(), "Waiting for a stronger recent observation window");
    Answer blankSpan = cachedAnswer();
    blankSpan.timeSpanText = "  ";
    model.setOnboardingReady(blankSpan);
    EXPECT_EQ(model.firstQuestionDetail(), "From your recent analyzed observations.");
    model.setOnboardingReady(std::nullopt);
    EXPECT_EQ(model.firstQuestionDetail(), "From your recent analyzed observations.")
        << "no answer: detail kept";
    EXPECT_EQ(model.cachedFirstQuestionAnswer(), std::nullopt);
}

TEST(OnboardingState, AFirstAnswerIsShownNewestFirstAndActivatesTheOnboarding) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    model.startFirstQuestion();
    EXPECT_EQ(model.firstQuestionStatus(), FirstQuestionStatus::loading);
    EXPECT_EQ(model.firstQuestionDetail(), "Packaging recent observations\u2026");
    model.finishFirstQuestion("\n  You were fixing the parser.  \n",
                              {evidence("A"), evidence("B"), evidence("C")}, " between 1:00 PM and 2:00 PM ");
    EXPECT_EQ(model.firstQuestionStatus(), FirstQuestionStatus::answered);
    EXPECT_EQ(model.firstQuestionAnswer(), "You were fixing the parser.");
    EXPECT_EQ(model.firstQuestionEvidence(),
              (std::vector<Evidence>{evidence("C"), evidence("B"), evidence("A")}));
    EXPECT_EQ(model.firstQuestionDetail(), "From your work between 1:00 PM and 2:00 PM.");
    EXPECT_EQ(model.firstQuestionErrorMessage(), std::nullopt);
    EXPECT_EQ(model.onboardingOutcome(), OnboardingOutcome::activated);
    EXPECT_EQ(fixture.defaults.values.at(kOnboardingOutcomeKey), "activated");
    EXPECT_TRUE(model.shouldShowOnboardingShell()) << "the answer stays on screen";
    model.goToTrustConsoleAfterFirstAnswer();
    EXPECT_FALSE(model.shouldShowOnboardingShell());

    // The next run starts in the console, with the question forgotten.
    ConsoleViewModel& next = fixture.relaunch();
    EXPECT_EQ(next.onboardingStage(), OnboardingStage::running);
    EXPECT_EQ(next.firstQuestionStatus(), FirstQuestionStatus::idle);
    EXPECT_EQ(next.firstQuestionAnswer(), "");
}

TEST(OnboardingState, FailedAndUnavailableQuestionsClearTheAnswerAndWarmUp) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    model.finishFirstQuestion("old", {evidence("1")}, "");
    testing::showRecorderState(model);  // the recorder has access
    model.resetOnboardingForDebugging();
    model.failFirstQuestion("The model is not loaded");
    EXPECT_EQ(model.firstQuestionStatus(), FirstQuestionStatus::failed);
    EXPECT_EQ(model.firstQuestionAnswer(), "");
    EXPECT_TRUE(model.firstQuestionEvidence().empty());
    EXPECT_EQ(model.firstQuestionDetail(), "Couldn\u2019t answer from recent observations right now.");
    EXPECT_EQ(model.firstQuestionErrorMessage(), "The model is not loaded");
    EXPECT_EQ(model.onboardingReadinessDetail(), "Analysis is still warming up. Keep working normally.");
    EXPECT_EQ(model.onboardingStage(), OnboardingStage::warmingUp);

    const std::string unavailable =
        "Orvalen is still building enough recent analyzed observations. Try again in a few minutes.";
    model.markFirstQuestionUnavailable(unavailable);
    EXPECT_EQ(model.firstQuestionStatus(), FirstQuestionStatus::unavailable);
    EXPECT_EQ(model.firstQuestionErrorMessage(), std::nullopt);
    EXPECT_EQ(model.firstQuestionDetail(), unavailable);
    EXPECT_EQ(model.onboardingReadinessDetail(), unavailable);
}

TEST(OnboardingState, DismissStoresTheOutcomeBeforeItsCallbackRuns) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    std::optional<OnboardingStage> stageSeen;
    std::optional<std::string> storedSeen;
    model.onDismissOnboarding = [&] {
        stageSeen = model.onboardingStage();
        storedSeen = fixture.defaults.string(kOnboardingOutcomeKey);
        model.setNavigation(Navigation::health);  // as the start-up does
    };
    model.dismissOnboarding();
    EXPECT_EQ(stageSeen, OnboardingStage::running);
    EXPECT_EQ(storedSeen, "dismissed");
    EXPECT_FALSE(model.shouldShowOnboardingShell());
    EXPECT_TRUE(model.learningCenterAvailable());
}

TEST(OnboardingState, ResetForgetsEverythingAndStartsFromThePermission) {
    struct Case {
        const char* name;
        bool permissionGranted;
        OnboardingStage stage;
        const char* readiness;
    };
    const Case cases[] = {
        {"permission granted", true, OnboardingStage::warmingUp,
         "Waiting for a stronger recent observation window"},
        {"permission missing", false, OnboardingStage::setupRequired, "Screen capture access is missing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        ConsoleViewModel& model = *fixture.model;
        if (c.permissionGranted) {
            testing::showRecorderState(model);
        }
        model.setOnboardingReady(cachedAnswer());
        model.selectPrompt("What did I leave unfinished?");
        model.finishFirstQuestion("answer", {evidence("1")}, "since noon");
        int resets = 0;
        std::optional<std::string> storedAtCallback = "unset";
        model.onResetOnboarding = [&] {
            ++resets;
            storedAtCallback = fixture.defaults.string(kOnboardingOutcomeKey);
        };
        model.resetOnboardingForDebugging();
        EXPECT_EQ(resets, 1);
        EXPECT_EQ(storedAtCallback, std::nullopt) << "the key is removed, notCompleted is never written";
        EXPECT_EQ(model.onboardingOutcome(), OnboardingOutcome::notCompleted);
        EXPECT_EQ(model.onboardingStage(), c.stage);
        EXPECT_EQ(model.onboardingReadinessDetail(), c.readiness);
        EXPECT_EQ(model.cachedFirstQuestionAnswer(), std::nullopt);
        EXPECT_EQ(model.firstQuestionStatus(), FirstQuestionStatus::idle);
        EXPECT_EQ(model.firstQuestionAnswer(), "");
        EXPECT_TRUE(model.firstQuestionEvidence().empty());
        EXPECT_EQ(model.firstQuestionDetail(),
                  "Ask Orvalen to reconstruct a small, recent slice of local work memory.");
        EXPECT_EQ(model.firstQuestionPrompt(), "What did I leave unfinished?") << "the chosen prompt stays";
        EXPECT_TRUE(model.shouldShowOnboardingShell());
    }
}

TEST(OnboardingState, ShellAndLearningCenterFollowStageOutcomeAndCachedAnswer) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::optional<OnboardingStage> stage;  // entered after construction
        bool cached;
        bool shell;
        bool learning;
    };
    const Case cases[] = {
        {"warming up", std::nullopt, OnboardingStage::warmingUp, false, true, false},
        {"setup required", std::nullopt, OnboardingStage::setupRequired, false, true, false},
        {"ready", std::nullopt, OnboardingStage::ready, true, true, true},
        {"warming up with an answer kept", std::nullopt, std::nullopt, true, true, true},
        {"running, not completed", std::nullopt, OnboardingStage::running, false, false, false},
        {"activated, first answer", std::nullopt, OnboardingStage::firstAnswer, false, true, true},
        {"activated earlier, running", "activated", std::nullopt, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture(c.stored);
        ConsoleViewModel& model = *fixture.model;
        if (c.cached) {
            model.setCachedFirstQuestionAnswer(cachedAnswer());
        }
        if (c.stage) {
            enterStage(model, *c.stage);
        }
        EXPECT_EQ(model.shouldShowOnboardingShell(), c.shell);
        EXPECT_EQ(model.learningCenterAvailable(), c.learning);
    }
}

TEST(OnboardingState, OutcomeRawValuesMatchExactly) {
    EXPECT_EQ(onboardingOutcomeFromRawValue("activated"), OnboardingOutcome::activated);
    EXPECT_EQ(onboardingOutcomeFromRawValue("dismissed"), OnboardingOutcome::dismissed);
    EXPECT_EQ(onboardingOutcomeFromRawValue("notCompleted"), OnboardingOutcome::notCompleted);
    EXPECT_EQ(onboardingOutcomeFromRawValue("activated "), std::nullopt);
    EXPECT_EQ(rawValue(OnboardingOutcome::dismissed), "dismissed");
}

TEST(OnboardingState, AnswerPresentationAsParagraphOrList) {
    using Style = FirstQuestionAnswerPresentation::Style;
    struct Case {
        const char* name;
        std::string answer;
        Style style;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one line", "  You were fixing the parser. ", Style::paragraph, {"You were fixing the parser."}},
        {"numbered and dashed", "1. First\n2) Second\n- Third", Style::list, {"First", "Second", "Third"}},
        {"decimal number stays",
         "3.5 hours on the parser\n* Review",
         Style::list,
         {"3.5 hours on the parser", "Review"}},
        {"marker only lines dropped", "\u2022 \n\u2022\n-\nOnly point", Style::paragraph, {"Only point"}},
        {"only blank lines", "\n \r\n\t\u2028", Style::paragraph, {}},
        {"empty", "", Style::paragraph, {}},
        {"every line break",
         "a\rb\r\nc\vd\fe\u0085f\u2028g\u2029h",
         Style::list,
         {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"en and em dash markers", "\u2013 Alpha\n\u2014 Beta", Style::list, {"Alpha", "Beta"}},
        {"marker needs its one blank",
         "-Alpha\n*Beta\n\u2022\tGamma",
         Style::list,
         {"-Alpha", "*Beta", "\u2022\tGamma"}},
        {"marker then more blanks", "-   Alpha\n12.\tTwelve", Style::list, {"Alpha", "Twelve"}},
        {"number markers that are not",
         "1)x\n42\n7 apples\n1.",
         Style::list,
         {"1)x", "42", "7 apples", "1."}},
        {"other number characters",
         "\u0663. Arabic three\n\u2167) Roman eight",
         Style::list,
         {"Arabic three", "Roman eight"}},
        {"only one marker is taken", "1. - nested", Style::paragraph, {"- nested"}},
        {"invalid UTF-8 is repaired", "ok\n\xff", Style::list, {"ok", "\uFFFD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FirstQuestionAnswerPresentation presentation = presentFirstQuestionAnswer(c.answer);
        EXPECT_EQ(presentation.style, c.style);
        EXPECT_EQ(presentation.lines, c.lines);
    }
    ModelFixture fixture;
    fixture.model->finishFirstQuestion("1. First\n2. Second", {}, "");
    EXPECT_EQ(fixture.model->firstQuestionAnswerPresentation(),
              (FirstQuestionAnswerPresentation{Style::list, {"First", "Second"}}));
}

}  // namespace
}  // namespace orvalen::console
