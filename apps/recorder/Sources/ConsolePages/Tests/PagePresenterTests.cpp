// PagePresenterTests.cpp: what the Health page, the first-run shell and the first-question view
// derive from a real view model, driven through its own operations as the recorder drives it.
#include <ConsolePages/HealthPagePresenter.h>
#include <ConsolePages/OnboardingPresenter.h>

#include "ConsoleFakes.h"

#include <Status/RecorderStateTexts.h>
#include <Status/Tests/RecordingFacts.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace orvalen::console {
namespace {

using testing::ModelFixture;

struct HealthCase {
    const char* name;
    std::function<void(ModelFixture&)> drive;
    std::string overallLabel;
    StatusTone overallTone;
    bool needsAction;
    // the action cards shown, in order: P(ermission) R(elaunch) Y(python) A(nalysis unavailable) C(LI)
    // E(rror) X (access, which asks again)
    std::string cards;
    StatusTone recordingTone;
    StatusTone analysisTone;
    std::string permissionValue;
    StatusTone permissionTone;
};

std::string actionCards(const HealthPageState& state) {
    std::string cards;
    cards += state.showsPermissionSettingsCard ? "P" : "";
    cards += state.showsRelaunchCard ? "R" : "";
    cards += state.showsPythonRepairCard ? "Y" : "";
    cards += state.analysisUnavailableReason ? "A" : "";
    cards += state.showsCLIOutOfSyncCard ? "C" : "";
    cards += state.recentError ? "E" : "";
    cards += state.showsAccessCard ? "X" : "";
    return cards;
}

TEST(HealthPagePresenter, PillCardsAndTonesFollowTheRecordersState) {
    using testing::showRecorderState;
    const HealthCase cases[] = {
        {"a recorder that starts", [](ModelFixture&) {}, "Healthy", StatusTone::good, false, "",
         StatusTone::neutral, StatusTone::neutral, "Checking", StatusTone::neutral},
        {"recording normally", [](ModelFixture& f) { showRecorderState(*f.model); }, "Healthy",
         StatusTone::good, false, "", StatusTone::good, StatusTone::good, "Granted", StatusTone::good},
        {"an error, a broken environment and the CLI together",
         [](ModelFixture& f) {
             showRecorderState(*f.model, [](status::RecorderFacts& facts) {
                 testing::environmentBroken(facts);
                 testing::recordingStopped("bridge died")(facts);
             });
             f.model->setCLISyncStatus(setup::CLISyncStatus::outOfSync("a", "b"));
         },
         "Needs attention", StatusTone::critical, true, "YCE", StatusTone::critical, StatusTone::warning,
         "Granted", StatusTone::good},
        {"access missing: the card that asks again",
         [](ModelFixture& f) { showRecorderState(*f.model, testing::accessMissing); }, "Action needed",
         StatusTone::warning, true, "X", StatusTone::critical, StatusTone::good, "Needs attention",
         StatusTone::warning},
        {"access the console's check found while the recorder waits: relaunch",
         [](ModelFixture& f) {
             showRecorderState(*f.model, testing::accessMissing);
             f.answers.screenCaptureAllowed = true;
             f.model->refreshRecommendedSetup();
         },
         "Action needed", StatusTone::warning, true, "RX", StatusTone::critical, StatusTone::good,
         "Relaunch required", StatusTone::warning},
        {"access the console's check misses before the recorder knows",
         [](ModelFixture& f) { f.model->refreshRecommendedSetup(); }, "Action needed", StatusTone::warning,
         true, "P", StatusTone::neutral, StatusTone::neutral, "Needs attention", StatusTone::warning},
        {"python repair", [](ModelFixture& f) { showRecorderState(*f.model, testing::environmentBroken); },
         "Python repair", StatusTone::warning, true, "Y", StatusTone::good, StatusTone::warning, "Granted",
         StatusTone::good},
        // No repair is offered where none would help: the card names the download instead.
        {"runtime files not downloaded",
         [](ModelFixture& f) {
             showRecorderState(*f.model, testing::runtimeFilesMissing(
                                             "The runtime files could not be downloaded: no route"));
         },
         "Analysis unavailable", StatusTone::warning, true, "A", StatusTone::good, StatusTone::warning,
         "Granted", StatusTone::good},
        {"CLI out of sync",
         [](ModelFixture& f) {
             showRecorderState(*f.model);
             f.model->setCLISyncStatus(setup::CLISyncStatus::outOfSync("a", "b"));
         },
         "CLI out of sync", StatusTone::warning, true, "C", StatusTone::good, StatusTone::good, "Granted",
         StatusTone::good},
        {"missing installed copy is no action",
         [](ModelFixture& f) {
             showRecorderState(*f.model);
             f.model->setCLISyncStatus(setup::CLISyncStatus::missingInstalled());
         },
         "Healthy", StatusTone::good, false, "", StatusTone::good, StatusTone::good, "Granted",
         StatusTone::good},
        {"missing bundled copy is no action",
         [](ModelFixture& f) {
             showRecorderState(*f.model);
             f.model->setCLISyncStatus(setup::CLISyncStatus::missingBundled());
         },
         "Healthy", StatusTone::good, false, "", StatusTone::good, StatusTone::good, "Granted",
         StatusTone::good},
    };
    for (const HealthCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        c.drive(fixture);
        const HealthPageState state = healthPageState(*fixture.model);
        EXPECT_EQ(state.overallLabel, c.overallLabel);
        EXPECT_EQ(state.overallTone, c.overallTone);
        EXPECT_EQ(state.needsAction, c.needsAction);
        EXPECT_EQ(actionCards(state), c.cards);
        EXPECT_EQ(state.recordingTone, c.recordingTone);
        EXPECT_EQ(state.analysisTone, c.analysisTone);
        EXPECT_EQ(state.permissionValue, c.permissionValue);
        EXPECT_EQ(state.permissionTone, c.permissionTone);
    }
}

TEST(HealthPagePresenter, RecommendedSetupAndTheCommandLineCard) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    HealthPageState state = healthPageState(model);
    EXPECT_TRUE(state.showsRecommendedSetup);
    EXPECT_EQ(state.cliReachability, "Not reachable");
    EXPECT_EQ(state.cliCardTone, StatusTone::neutral);
    EXPECT_EQ(state.repairButtonTitle, "Reinstall CLI");
    EXPECT_FALSE(state.repairButtonEnabled) << "no repair callback";

    fixture.answers.queryToolReachable = true;
    fixture.answers.startsAtLogin = true;
    model.refreshRecommendedSetup();
    state = healthPageState(model);
    EXPECT_TRUE(state.showsRecommendedSetup);
    EXPECT_TRUE(state.showsAgentSkillCard);
    EXPECT_FALSE(state.showsStartAtLoginCard);
    EXPECT_EQ(state.cliReachability, "Reachable");
    EXPECT_EQ(state.cliReachabilityTone, StatusTone::good);
    EXPECT_EQ(state.cliCardTone, StatusTone::good);

    model.onRepairCLI = [] {};
    model.startCLIRepair();
    state = healthPageState(model);
    EXPECT_EQ(state.repairButtonTitle, "Reinstalling CLI\u2026");
    EXPECT_TRUE(state.showsRepairProgress);
    EXPECT_FALSE(state.repairButtonEnabled) << "disabled while a repair runs";

    model.finishCLIRepairFailure("CLI repair failed: disk full");
    state = healthPageState(model);
    EXPECT_EQ(state.cliCardTone, StatusTone::critical) << "even though the tool is reachable";
    EXPECT_EQ(state.feedbackTone, StatusTone::critical);
    EXPECT_TRUE(state.repairButtonEnabled);

    model.finishCLIRepairSuccess("CLI repaired and linked at /usr/local/bin/orvalen-query.", std::nullopt);
    EXPECT_EQ(healthPageState(model).feedbackTone, StatusTone::good);

    const std::filesystem::path skill =
        orvalen::testing::createTemporaryFolder("orvalen-skill-") / "SKILL.md";
    std::ofstream(skill) << "skill";
    fixture.answers.agentSkillPaths = {skill};
    model.refreshRecommendedSetup();
    EXPECT_FALSE(healthPageState(model).showsRecommendedSetup);

    // Linked where a shell does not look yet (a ~/.local/bin made after the login): the card says
    // so, and what to do, rather than "reachable from standard PATH locations".
    const char* const home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    fixture.answers.queryToolLinkOffSearchPath = std::filesystem::path(home) / ".local" / "bin";
    model.refreshRecommendedSetup();
    state = healthPageState(model);
    EXPECT_EQ(model.cliLinkFolderOffSearchPath(), "~/.local/bin") << "the home folder as ~";
    EXPECT_TRUE(state.showsRecommendedSetup) << "the card shows, though all else is set up";
    EXPECT_EQ(state.cliReachability, "Not on PATH yet");
    EXPECT_EQ(state.cliReachabilityTone, StatusTone::neutral);
    EXPECT_EQ(state.cliDetail,
              "The Orvalen CLI is linked in ~/.local/bin, which is not on your PATH yet: log out and in "
              "again (a new "
              "login reads ~/.profile, which adds that folder once it exists; a new terminal alone does "
              "not). Until "
              "then, run "
              "~/.orvalen/bin/orvalen-query.");
    std::filesystem::remove_all(skill.parent_path());
}

TEST(HealthPagePresenter, TelemetryNoteWaitsForTheFirstStatistics) {
    ModelFixture fixture;
    EXPECT_EQ(healthPageState(*fixture.model).telemetryFreshness, "Waiting\u2026");
    fixture.model->updateTelemetry(status::StatsSnapshot{});
    EXPECT_EQ(healthPageState(*fixture.model).telemetryFreshness, "Updated 14:07");
}

TEST(OnboardingPresenter, EachStageHasItsPillFooterAndContent) {
    struct Case {
        OnboardingStage stage;
        std::string label;
        StatusTone tone;
        std::string footer;
        OnboardingContent content;
    };
    const Case cases[] = {
        {OnboardingStage::setupRequired, "Setup required", StatusTone::critical,
         "Recording starts by itself as soon as screen capture access is allowed.",
         OnboardingContent::setupRequired},
        {OnboardingStage::warmingUp, "Warming up", StatusTone::warning,
         "You can keep working and come back from the tray.", OnboardingContent::warmingUp},
        {OnboardingStage::ready, "Ready", StatusTone::good, "Ready is sticky for this first-run session.",
         OnboardingContent::firstQuestion},
        {OnboardingStage::firstAnswer, "First answer", StatusTone::good,
         "This answer stays here until you leave the first-run shell.", OnboardingContent::firstQuestion},
        {OnboardingStage::running, "Running", StatusTone::neutral, "Trust Console is available.",
         OnboardingContent::running},
    };
    for (const Case& c : cases) {
        const OnboardingShellState state = onboardingShellState(c.stage);
        EXPECT_EQ(state.statusLabel, c.label);
        EXPECT_EQ(state.statusTone, c.tone) << c.label;
        EXPECT_EQ(state.footerText, c.footer);
        EXPECT_EQ(state.content, c.content) << c.label;
    }
}

TEST(OnboardingPresenter, TheWarmUpsPillAndFooterSayWhatIsTrueHere) {
    struct Case {
        const char* name;
        OnboardingCircumstances circumstances;
        std::string label;
        std::string footer;
    };
    const std::string fromTheTray = "You can keep working and come back from the tray.";
    const std::string thisWindow =
        "You can close this window: Orvalen keeps recording. Start Orvalen again from your desktop's "
        "launcher to "
        "bring it back.";
    const std::string thisWindowNotRecording =
        "You can close this window: Orvalen keeps running. Start Orvalen again from your desktop's launcher "
        "to "
        "bring it back.";
    const Case cases[] = {
        {"warming up, with a tray", {false, true, true}, "Warming up", fromTheTray},
        {"warming up, without a tray", {false, false, true}, "Warming up", thisWindow},
        {"analysis cannot run: nothing warms up", {true, true, true}, "Analysis unavailable", fromTheTray},
        {"analysis cannot run, without a tray", {true, false, true}, "Analysis unavailable", thisWindow},
        // Paused (by the person, a lock, the high-water mark): the window promises no recording.
        {"nothing recorded now, without a tray",
         {true, false, false},
         "Analysis unavailable",
         thisWindowNotRecording},
        // Nothing warms up while nothing is recorded.
        {"nothing recorded now, analysis may run", {false, true, false}, "Not recording", fromTheTray},
        {"nothing recorded now, analysis may run, without a tray",
         {false, false, false},
         "Not recording",
         thisWindowNotRecording},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OnboardingShellState state = onboardingShellState(OnboardingStage::warmingUp, c.circumstances);
        EXPECT_EQ(state.statusLabel, c.label);
        EXPECT_EQ(state.statusTone, StatusTone::warning);
        EXPECT_EQ(state.footerText, c.footer);
        EXPECT_EQ(state.content, OnboardingContent::warmingUp);
    }
    // The other stages' words name no tray and no analysis.
    EXPECT_EQ(onboardingShellState(OnboardingStage::ready, {true, false}).footerText,
              "Ready is sticky for this first-run session.");
}

TEST(OnboardingPresenter, FirstQuestionContentByStageThenStatus) {
    using S = FirstQuestionStatus;
    using C = FirstQuestionContent;
    const std::tuple<OnboardingStage, S, C> cases[] = {
        {OnboardingStage::firstAnswer, S::loading, C::answer},
        {OnboardingStage::firstAnswer, S::failed, C::answer},
        {OnboardingStage::ready, S::failed, C::failed},
        {OnboardingStage::ready, S::unavailable, C::unavailable},
        {OnboardingStage::ready, S::answered, C::answer},
        {OnboardingStage::ready, S::idle, C::ready},
        {OnboardingStage::ready, S::loading, C::ready},
    };
    for (const auto& [stage, status, content] : cases) {
        EXPECT_EQ(firstQuestionContent(stage, status), content)
            << static_cast<int>(stage) << "/" << static_cast<int>(status);
    }
}

TEST(OnboardingPresenter, AskButtonEvidenceWindowAndFailedMessage) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    EXPECT_FALSE(askButtonState(model).enabled) << "no ask callback";
    model.onAskFirstQuestion = [] {};
    EXPECT_TRUE(askButtonState(model).enabled);
    EXPECT_EQ(askButtonState(model).title, "Ask");
    model.startFirstQuestion();
    const AskButtonState loading = askButtonState(model);
    EXPECT_EQ(loading.title, "Answering\u2026");
    EXPECT_TRUE(loading.showsProgress);
    EXPECT_FALSE(loading.enabled);

    EXPECT_EQ(evidenceWindow(0, false).shownCount, 0u);
    EXPECT_EQ(evidenceWindow(6, false).shownCount, 6u);
    EXPECT_EQ(evidenceWindow(6, false).showMoreTitle, std::nullopt);
    EXPECT_EQ(evidenceWindow(7, false).shownCount, 6u);
    EXPECT_EQ(evidenceWindow(7, false).showMoreTitle, "Show 1 more");
    EXPECT_EQ(evidenceWindow(7, true).shownCount, 7u);
    EXPECT_EQ(evidenceWindow(7, true).showMoreTitle, std::nullopt);

    const std::string fallback = "Analysis is still warming up. Keep working normally.";
    EXPECT_EQ(failedFirstQuestionMessage(std::nullopt), fallback);
    EXPECT_EQ(failedFirstQuestionMessage(std::string()), fallback);
    EXPECT_EQ(failedFirstQuestionMessage(std::string(" \n\t\n")), fallback);
    EXPECT_EQ(failedFirstQuestionMessage(std::string("  The queue is closed.\n")), "The queue is closed.");

    EXPECT_EQ(kPromptChoices[0].prompt, model.firstQuestionPrompt())
        << "the default prompt is the first chip's";
}

TEST(HealthPagePresenter, ScreenCaptureAccessIsWordedForTheSessionsBackEnd) {
    struct Case {
        capture::CaptureBackend backend;
        std::string healthDetail;
    };
    const Case cases[] = {
        {capture::CaptureBackend::x11,
         "Grant screen capture access in your desktop's settings first. Orvalen cannot capture until access "
         "is "
         "allowed."},
        {capture::CaptureBackend::wayland,
         "Allow screen sharing in the dialog your desktop shows. If you cancelled it, choose Ask Again or "
         "relaunch "
         "Orvalen to see it once more."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(capture::captureBackendName(c.backend)));
        ModelFixture fixture;
        ConsoleViewModel& model = *fixture.model;
        model.setCaptureBackend(c.backend);
        fixture.answers.screenCaptureAllowed = false;  // the console's own check, before the recorder says
        model.refreshRecommendedSetup();
        const HealthPageState state = healthPageState(model);
        EXPECT_EQ(state.permissionValue, "Needs attention");
        EXPECT_EQ(state.permissionDetail, c.healthDetail);
        EXPECT_TRUE(state.showsPermissionSettingsCard);
    }
}

TEST(OnboardingPresenter, ReadinessRowsOfThePermissionStepAndTheWarmUp) {
    const std::array<ReadinessRow, 3> setupRows{{
        {"Allow Orvalen in your desktop's settings", StatusTone::warning},
        {"Relaunch if Linux requires it", StatusTone::neutral},
        {"Recording starts by itself once access is allowed", StatusTone::neutral},
    }};
    EXPECT_EQ(setupRequiredReadinessRows(), setupRows);
    // What the person did last with the desktop's dialog, as the recorder's state tells it.
    {
        ModelFixture fixture;
        fixture.model->setCaptureBackend(capture::CaptureBackend::wayland);
        status::RecorderFacts facts;
        facts.startUpReachedCapture = true;
        facts.access = status::RecorderFacts::Access::asking;
        fixture.model->setRecorderState(status::recorderState(facts));
        EXPECT_EQ(setupRequiredReadinessRows(*fixture.model)[0].title,
                  "Your desktop's dialog is open: allow screen sharing there");
        facts.access = status::RecorderFacts::Access::cancelled;
        fixture.model->setRecorderState(status::recorderState(facts));
        const auto rows = setupRequiredReadinessRows(*fixture.model);
        EXPECT_EQ(rows[0],
                  (ReadinessRow{"You cancelled your desktop's dialog: choose Ask Again to see it once more",
                                StatusTone::critical}));
        EXPECT_EQ(rows[1].title, "Or relaunch Orvalen: its next start asks again");
    }

    struct Case {
        const char* name;
        std::function<void(ConsoleViewModel&)> drive;
        std::string detail;
    };
    const Case cases[] = {
        {"start", [](ConsoleViewModel&) {}, "Waiting for a stronger recent observation window"},
        {"the probe's message, trimmed",
         [](ConsoleViewModel& m) {
             m.setOnboardingWarmingUp("  Analysis is still warming up. Keep working normally.\n");
         },
         "Analysis is still warming up. Keep working normally."},
        {"a blank message",
         [](ConsoleViewModel& m) {
             m.setOnboardingWarmingUp("Starting capture and analysis\u2026");
             m.setOnboardingWarmingUp(" \n\t");
         },
         "Waiting for a stronger recent observation window"},
        {"the permission step's",
         [](ConsoleViewModel& m) { m.setOnboardingSetupRequired(SetupRequiredReason::accessMissing); },
         "Screen capture access is missing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        testing::showRecorderState(*fixture.model);  // the first two rows say the recorder's state
        c.drive(*fixture.model);
        const std::vector<ReadinessRow> expected{
            {"Screen capture running", StatusTone::good},
            {"Analysis available", StatusTone::good},
            {c.detail, StatusTone::warning},
        };
        EXPECT_EQ(warmingUpTexts(*fixture.model).rows, expected);
    }
}

TEST(OnboardingPresenter, TheWarmUpPromisesNothingThatCannotHappen) {
    const std::string reason = "The runtime files could not be downloaded: Download failed: no route";
    struct Case {
        const char* name;
        bool analysisUnavailable;
        bool tray;
        WarmingUpTexts expected;
    };
    const WarmingUpTexts warming{
        "First value",
        "Orvalen is building local work memory.",
        "Keep working normally. When there is enough analyzed local evidence, Orvalen will answer one useful "
        "question your agent could use.",
        {{"Screen capture running", StatusTone::good},
         {"Analysis available", StatusTone::good},
         {"Waiting for a stronger recent observation window", StatusTone::warning}},
        TrayPreview{"Tray: recording normally", "ready to ask later"}};
    const WarmingUpTexts captureOnly{
        "Capture only",
        "Orvalen is recording, without analysis for now.",
        "Analysis needs runtime files that are not in place, so there is no first question to answer yet. "
        "Recording "
        "goes on without analysis until too many frames wait (the high-water mark, 500 by default); then it "
        "pauses "
        "until analysis runs. What it keeps is analysed once the files are there.",
        {{"Screen capture running", StatusTone::good}, {reason, StatusTone::warning}},
        TrayPreview{"Tray: capture running \u2014 analysis unavailable",
                    "analysis once the runtime files are in place"}};
    const auto withoutTray = [](WarmingUpTexts texts) {
        texts.trayPreview.reset();
        return texts;
    };
    const Case cases[] = {
        {"analysis may run, with a tray", false, true, warming},
        {"analysis may run, without a tray: no tray to preview", false, false, withoutTray(warming)},
        {"analysis cannot run: its reason, once, and no warm-up", true, true, captureOnly},
        {"analysis cannot run, without a tray", true, false, withoutTray(captureOnly)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        ConsoleViewModel& model = *fixture.model;
        model.setTrayAvailable(c.tray);
        testing::showRecorderState(model);
        if (c.analysisUnavailable) {
            testing::showRecorderState(model, testing::runtimeFilesMissing(reason));
            // The recorder's probe says the same in other words; it is not said twice.
            model.setOnboardingWarmingUp(
                "Analysis waits for its runtime files, which could not be downloaded.");
        }
        EXPECT_EQ(warmingUpTexts(model), c.expected);
        EXPECT_EQ(setupRequiredTrayPreview(model).has_value(), c.tray);
    }
}

// While nothing is recorded the warm-up builds no work memory: its heading, its text and the tray's
// preview say so, in the words Health's Recording card has for the same state, and what comes once
// recording resumes.
TEST(OnboardingPresenter, WhileNothingIsRecordedTheWarmUpSaysWhyAndWhatComesOnceRecordingResumes) {
    const std::string once =
        " Once recording resumes, Orvalen goes on building local work memory and, when there is enough "
        "analyzed local evidence, answers one useful question your agent could use.";
    const struct {
        const char* name;
        std::function<void(status::RecorderFacts&)> change;
        std::string why;  // the first sentences of the text
        std::string trayNow;
    } cases[] = {
        {"paused by the user",
         [](status::RecorderFacts& facts) { facts.pauseReasons.insert(capture::PauseReason::user); },
         "You paused recording. Nothing is captured until you choose Resume Recording.",
         "Tray: paused by you"},
        {"the screen locked",
         [](status::RecorderFacts& facts) { facts.pauseReasons.insert(capture::PauseReason::screenLock); },
         "Nothing is captured while the screen is locked. Recording resumes by itself when you unlock it.",
         "Tray: paused: screen locked"},
        {"the computer asleep",
         [](status::RecorderFacts& facts) { facts.pauseReasons.insert(capture::PauseReason::sleep); },
         "Nothing is captured while the computer sleeps. Recording resumes by itself when it wakes.",
         "Tray: paused: computer asleep"},
        {"the stream lost", [](status::RecorderFacts& facts) { facts.streamLost = true; },
         "The screen's stream ended (the display server, PipeWire or the desktop's screen sharing went "
         "away). Orvalen restores it by itself as soon as they are back, without asking again where the "
         "desktop still knows your answer.",
         "Tray: paused: screen capture lost"},
        {"at the high-water mark",
         [](status::RecorderFacts& facts) {
             facts.pauseReasons.insert(capture::PauseReason::backpressure);
             facts.framesWaiting = 512;
         },
         "512 frames wait for analysis. Capture stops while too many frames wait and resumes by itself once "
         "analysis has worked through most of them; nothing needs doing.",
         "Tray: paused: analysis catching up"},
        {"stopped by an error", [](status::RecorderFacts& facts) { facts.stoppingError = "Database error"; },
         "Database error. Nothing is recorded until this is mended; the recorder's log says more, and "
         "relaunching Orvalen tries again.",
         "Tray: action needed"},
        {"stopped by an error that ends its sentence",
         [](status::RecorderFacts& facts) { facts.stoppingError = "The analysis bridge stopped."; },
         "The analysis bridge stopped. Nothing is recorded until this is mended; the recorder's log says "
         "more, and relaunching Orvalen tries again.",
         "Tray: action needed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        ConsoleViewModel& model = *fixture.model;
        model.setRecorderState(status::testing::recordingStateWith(c.change));
        const WarmingUpTexts firstRun = warmingUpTexts(model);
        EXPECT_EQ(firstRun.eyebrow, "First value");
        EXPECT_EQ(firstRun.heading, "Orvalen records nothing now, so its work memory waits.");
        EXPECT_EQ(firstRun.body, c.why + once);
        // The capture row says why; no row asks to keep working while nothing is recorded.
        ASSERT_EQ(firstRun.rows.size(), 2u);
        EXPECT_EQ(firstRun.rows[0].title.rfind("Screen capture: ", 0), 0u) << firstRun.rows[0].title;
        EXPECT_EQ(healthPageState(model).recordingDetail, c.why) << "as Health says it";
        EXPECT_EQ(firstRun.trayPreview,
                  (TrayPreview{c.trayNow, "learning recent work once recording resumes"}));
    }
    // Recording again: the warm-up's own words.
    ModelFixture fixture;
    fixture.model->setRecorderState(status::testing::recordingStateWith([](status::RecorderFacts&) {}));
    EXPECT_EQ(warmingUpTexts(*fixture.model).heading, "Orvalen is building local work memory.");
    EXPECT_EQ(warmingUpTexts(*fixture.model).trayPreview,
              (TrayPreview{"Tray: recording normally", "ready to ask later"}));
}

// Where no vision-language model fits the computer, nothing is missing that scripts/run could make:
// Health's card and the first-run page name the model, and give no advice to fetch files.
TEST(OnboardingPresenter, WhereNoModelFitsThePagesNameTheModelAndNotMissingFiles) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    model.setTrayAvailable(true);
    const status::RecorderState state = status::testing::recordingStateWith([](status::RecorderFacts& facts) {
        facts.noModel = true;
        facts.analysisStarted = facts.bridgeReady = false;
    });
    model.setRecorderState(state);
    const HealthPageState health = healthPageState(model);
    EXPECT_EQ(health.analysisUnavailableTitle, "No model fits this computer");
    EXPECT_EQ(health.analysisUnavailableDetail, status::recordingWithoutAnalysisText(state));
    const WarmingUpTexts firstRun = warmingUpTexts(model);
    EXPECT_EQ(firstRun.body,
              "Analysis needs a vision-language model that fits this computer, and none does, so there is no "
              "first question to answer. " +
                  status::recordingWithoutAnalysisText(state));
    EXPECT_EQ(firstRun.rows.at(1).title, "No vision-language model is available for this computer.");
    EXPECT_EQ(firstRun.trayPreview, (TrayPreview{"Tray: capture running \u2014 analysis unavailable",
                                                 "no analysis on this computer"}));

    // Runtime files that could not be made: their own title, and what to do.
    const status::RecorderState missing = status::testing::recordingStateWith([](status::RecorderFacts& f) {
        f.runtime = status::RecorderFacts::Runtime::failed;
        f.runtimeFilesMissing = "The runtime files could not be downloaded: no route";
    });
    model.setRecorderState(missing);
    EXPECT_EQ(healthPageState(model).analysisUnavailableTitle, "Runtime files could not be downloaded");
    EXPECT_NE(healthPageState(model).analysisUnavailableDetail.find("Run scripts/run again"),
              std::string::npos);
    EXPECT_EQ(warmingUpTexts(model).trayPreview->next, "analysis once the runtime files are in place");

    // A build that has none tried no download: the headline says what the body says.
    model.setRecorderState(status::testing::recordingStateWith([](status::RecorderFacts& f) {
        f.runtime = status::RecorderFacts::Runtime::failed;
        f.runtimeFilesMissing = "This build has no runtime files to fetch: scripts/run could not make them";
        f.buildHasNoRuntimeFiles = true;
    }));
    EXPECT_EQ(healthPageState(model).analysisUnavailableTitle, "This build has no runtime files");
}

// While analysis cannot run, the first-run page and Health say what recording does now, from the
// recorder's state: it goes on until too many frames wait only while it records.
TEST(OnboardingPresenter, WithoutAnalysisThePagesSayWhatRecordingDoesNowAndPromiseNothingMore) {
    const std::string untilTooManyWait =
        "goes on without analysis until too many frames wait (the high-water mark, 500 by default); then it "
        "pauses "
        "until analysis runs.";
    const struct {
        const char* name;
        std::function<void(status::RecorderFacts&)> change;
        std::string heading;
        std::string recording;  // what both pages say recording does
    } cases[] = {
        {"recording", [](status::RecorderFacts&) {}, "Orvalen is recording, without analysis for now.",
         "Recording " + untilTooManyWait},
        {"paused by the user",
         [](status::RecorderFacts& facts) { facts.pauseReasons.insert(capture::PauseReason::user); },
         "Orvalen records nothing now, and has no analysis yet.",
         "Nothing is recorded now. Once recording resumes, it " + untilTooManyWait},
        {"the screen locked",
         [](status::RecorderFacts& facts) { facts.pauseReasons.insert(capture::PauseReason::screenLock); },
         "Orvalen records nothing now, and has no analysis yet.",
         "Nothing is recorded now. Once recording resumes, it " + untilTooManyWait},
        {"at the high-water mark",
         [](status::RecorderFacts& facts) { facts.pauseReasons.insert(capture::PauseReason::backpressure); },
         "Orvalen records nothing now, and has no analysis yet.",
         "Recording has paused: too many frames wait for analysis. It resumes once analysis runs and has "
         "worked "
         "through most of them."},
        {"stopped by an error", [](status::RecorderFacts& facts) { facts.stoppingError = "Database error"; },
         "Orvalen records nothing now, and has no analysis yet.", "Recording has stopped (Database error)."},
    };
    const std::string reason = "The runtime files could not be downloaded: Download failed: no route";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        ConsoleViewModel& model = *fixture.model;
        model.setRecorderState(
            status::testing::recordingStateWith([&c, &reason](status::RecorderFacts& facts) {
                testing::runtimeFilesMissing(reason)(facts);
                facts.analysisStarted = facts.bridgeReady = false;
                c.change(facts);
            }));
        const WarmingUpTexts firstRun = warmingUpTexts(model);
        EXPECT_EQ(firstRun.heading, c.heading);
        EXPECT_EQ(firstRun.body,
                  "Analysis needs runtime files that are not in place, so there is no first question to "
                  "answer yet. " +
                      c.recording + " What it keeps is analysed once the files are there.");
        EXPECT_EQ(healthPageState(model).analysisUnavailableDetail,
                  c.recording +
                      " Run scripts/run again when you are online: it makes the files from their public "
                      "sources. Or "
                      "set ORVALEN_ASSET_MANIFEST to files you host (see the README).");
        EXPECT_EQ(OnboardingCircumstances::of(model).recording, std::string(c.name) == "recording");
    }
}

TEST(OnboardingPresenter, AChipIsSelectedExactlyWhenThePromptIsItsQuestion) {
    const std::pair<std::string, std::string> cases[] = {
        {"What was I working on before this?", "YNN"},
        {"What did I leave unfinished?", "NYN"},
        {"Turn my last work block into a summary", "NNY"},
        {"What did I do yesterday?", "NNN"},
        {"what was i working on before this?", "NNN"},
        {"What was I working on before this? ", "NNN"},
        {"", "NNN"},
    };
    for (const auto& [prompt, selected] : cases) {
        std::string actual;
        for (const PromptChoice& choice : kPromptChoices) {
            actual += isSelectedPrompt(choice, prompt) ? "Y" : "N";
        }
        EXPECT_EQ(actual, selected) << "'" << prompt << "'";
    }
    EXPECT_STREQ(kPromptChoices[1].title, "Find open loops");
    EXPECT_STREQ(kPromptChoices[2].title, "Draft a recap");
}

TEST(OnboardingPresenter, RecoveryCardsOfAFailedAndAnUnavailableAnswer) {
    const std::string warmingUp = "Analysis is still warming up. Keep working normally.";
    const std::string notEnough =
        "Orvalen is still building enough local work memory. Keep working and check the tray again in a "
        "few minutes.";
    struct Case {
        const char* name;
        std::function<void(ConsoleViewModel&)> drive;
        std::optional<RecoveryTexts> expected;
    };
    const Case cases[] = {
        {"idle: no card", [](ConsoleViewModel&) {}, std::nullopt},
        {"failed, no message", [](ConsoleViewModel& m) { m.failFirstQuestion(""); },
         RecoveryTexts{"Try again", "The first answer did not finish.", warmingUp, "Try again", "Dismiss"}},
        {"failed, blank message", [](ConsoleViewModel& m) { m.failFirstQuestion(" \n \t"); },
         RecoveryTexts{"Try again", "The first answer did not finish.", warmingUp, "Try again", "Dismiss"}},
        {"failed, message trimmed",
         [](ConsoleViewModel& m) { m.failFirstQuestion("  The model timed out.\n"); },
         RecoveryTexts{"Try again", "The first answer did not finish.", "The model timed out.", "Try again",
                       "Dismiss"}},
        {"unavailable: its own message, not the recorder's reason",
         [](ConsoleViewModel& m) {
             m.markFirstQuestionUnavailable(
                 "Orvalen is still getting ready. Try again after capture and analysis start.");
         },
         RecoveryTexts{"Still warming", "Not enough context yet.", notEnough, std::nullopt, "Dismiss"}},
        {"answered: the answer, no card",
         [](ConsoleViewModel& m) { m.finishFirstQuestion("Parser work.", {}, ""); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        ConsoleViewModel& model = *fixture.model;
        model.setOnboardingReady(std::nullopt);
        c.drive(model);
        const FirstQuestionContent content =
            firstQuestionContent(model.onboardingStage(), model.firstQuestionStatus());
        EXPECT_EQ(recoveryTexts(content, model), c.expected);
    }
}

}  // namespace
}  // namespace orvalen::console
