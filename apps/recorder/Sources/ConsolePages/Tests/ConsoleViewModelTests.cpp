// ConsoleViewModelTests.cpp: the Trust Console's view model as the recorder's start-up drives it:
// what it reads from the recorder's state, the telemetry and pipeline texts, the recommended
// set-up with its own check of screen capture access, the query-tool repair, and what observers are
// told.
#include <ConsolePages/ConsoleViewModel.h>
#include <Status/RecorderStateTexts.h>

#include "ConsoleFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace orvalen::console {
namespace {

using testing::accessMissing;
using testing::ChangeRecorder;
using testing::downloading;
using testing::environmentBroken;
using testing::FactsChange;
using testing::ModelFixture;
using testing::recordingStopped;
using testing::runtimeFilesMissing;
using testing::showRecorderState;
using Property = ConsoleViewModel::Property;

TEST(ConsoleViewModel, StartsWithARecorderThatStartsAndEveryFigureUnavailable) {
    ModelFixture fixture;
    const ConsoleViewModel& model = *fixture.model;
    EXPECT_EQ(model.recorderState(), status::recorderState(status::RecorderFacts{}));
    EXPECT_EQ(model.recorderState().capture, status::RecorderState::Capture::starting);
    EXPECT_EQ(model.navigation(), Navigation::health);
    EXPECT_EQ(model.cliSyncStatus(), setup::CLISyncStatus::inSync());
    EXPECT_EQ(model.screenCaptureAccessState(), ScreenCaptureAccessState::checking);
    for (const std::string& text :
         {model.displayCount(), model.capturedFrameCount(), model.analyzedFrameCount(),
          model.pendingFrameCount(), model.recorderMemoryText(), model.bridgeMemoryText(),
          model.bridgeCPUText(), model.statsUpdatedAtText(), model.pipelineActivityText(),
          model.currentJobText(), model.bridgeStateText(), model.glinerStateText(),
          model.backfillStateText()}) {
        EXPECT_EQ(text, "\u2014");
    }
    EXPECT_FALSE(model.needsPythonRepair() || model.cliInstalled() || model.cliRepairInProgress() ||
                 model.cliRepairFeedbackIsError() || model.anyAgentInstalled() ||
                 model.startAtLoginEnabled());
    EXPECT_EQ(model.recordingProblem(), std::nullopt);
    EXPECT_EQ(model.analysisUnavailableReason(), std::nullopt);
    EXPECT_EQ(model.runtimeDownload(), std::nullopt);
    EXPECT_EQ(model.cliRepairSudoCommand(), std::nullopt);
    EXPECT_EQ(model.cliRepairFeedbackMessage(), "");
    EXPECT_EQ(model.firstQuestionPrompt(), "What was I working on before this?");
    EXPECT_EQ(model.firstQuestionDetail(),
              "Ask Orvalen to reconstruct a small, recent slice of local work memory.");
    EXPECT_EQ(model.onboardingReadinessDetail(), "Waiting for a stronger recent observation window");
    EXPECT_EQ(fixture.answers.preflights, 0) << "construction asks the system nothing";
}

// What the console reads from the recorder's state: the problem that holds recording, the repair it
// offers, the reason no repair mends, and the download under way. Nothing is kept beside the state.
TEST(ConsoleViewModel, TheProblemTheRepairAndTheDownloadAreTheRecordersStates) {
    const std::string filesMissing = "The runtime files could not be downloaded: Download failed: no route";
    const setup::DownloadProgress download{"gliner-ner", 4'000'000, 880'000'000, std::nullopt, std::nullopt};
    const struct {
        const char* name;
        FactsChange change;
        std::optional<std::string> problem;
        bool repair;
        std::optional<std::string> reason;
        std::optional<setup::DownloadProgress> download;
    } cases[] = {
        {"recording, analysis ready", {}, std::nullopt, false, std::nullopt, std::nullopt},
        {"an error stops recording", recordingStopped("Database migration failed"),
         "Database migration failed", false, std::nullopt, std::nullopt},
        {"no display can be captured",
         [](status::RecorderFacts& f) {
             f.captures = 0;
             f.displayProblem = "X11 capture unavailable";
         },
         "X11 capture unavailable", false, std::nullopt, std::nullopt},
        {"a full disk",
         [](status::RecorderFacts& f) { f.pauseReasons.insert(capture::PauseReason::diskFull); },
         std::string(status::kDiskFullMessage), false, std::nullopt, std::nullopt},
        {"missing access is no error: its own cards say it", accessMissing, std::nullopt, false, std::nullopt,
         std::nullopt},
        {"the user's pause is no problem",
         [](status::RecorderFacts& f) { f.pauseReasons.insert(capture::PauseReason::user); }, std::nullopt,
         false, std::nullopt, std::nullopt},
        {"the environment is broken", environmentBroken, std::nullopt, true, std::nullopt, std::nullopt},
        {"a broken environment while paused",
         [](status::RecorderFacts& f) {
             environmentBroken(f);
             f.pauseReasons.insert(capture::PauseReason::user);
         },
         std::nullopt, true, std::nullopt, std::nullopt},
        {"the runtime files never came: named, no repair", runtimeFilesMissing(filesMissing), std::nullopt,
         false, filesMissing, std::nullopt},
        {"a repair that failed while the model loads",
         [](status::RecorderFacts& f) {
             f.pythonRepairFailed = true;
             f.bridgeReady = false;
         },
         std::nullopt, true, std::nullopt, std::nullopt},
        {"a failed repair where the files never came stays the files' reason",
         [&filesMissing](status::RecorderFacts& f) {
             runtimeFilesMissing(filesMissing)(f);
             f.pythonRepairFailed = true;
         },
         std::nullopt, false, filesMissing, std::nullopt},
        {"a file downloads", downloading("Downloading gliner-ner...", download), std::nullopt, false,
         std::nullopt, download},
        {"the next step of the set-up ends the figures", downloading("Verifying gliner-ner..."), std::nullopt,
         false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        ConsoleViewModel& model = *fixture.model;
        showRecorderState(model, c.change);
        EXPECT_EQ(model.recordingProblem(), c.problem);
        EXPECT_EQ(model.needsPythonRepair(), c.repair);
        EXPECT_EQ(model.analysisUnavailableReason(), c.reason);
        EXPECT_EQ(model.runtimeDownload(), c.download);
        EXPECT_EQ(model.runtimeDownloadText(), c.download ? "4.0 MB of 880 MB (0%)" : "");
    }
}

TEST(ConsoleViewModel, ObserversAreToldOfANewStateOnceAndOfTheSameStateNever) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    ChangeRecorder changes(model);
    const setup::DownloadProgress report{"gliner-ner", 4'000'000, 880'000'000, std::nullopt, std::nullopt};
    showRecorderState(model, downloading("Downloading gliner-ner...", report));
    showRecorderState(model, downloading("Downloading gliner-ner...", report));  // the same state
    EXPECT_EQ(changes.take(), std::vector<Property>{Property::recorderState});
    EXPECT_EQ(model.recorderState().analysisDetail, "Downloading gliner-ner...");
}

TEST(ConsoleViewModel, TelemetryShowsAvailableFiguresAndDashesTheRest) {
    struct Case {
        const char* name;
        status::StatsSnapshot snapshot;
        std::vector<std::string> expected;  // displays, captured, analysed, pending, recorder, bridge, cpu
    };
    const Case cases[] = {
        {"everything known",
         {2, 12345, 12000, 345, 2.1, 1.6, 0.5, 37.25, "Python: ready", std::nullopt},
         {"2", "12345", "12000", "345", "1.6 GB", "0.5 GB", "37.2%"}},
        {"bridge idle: 0.0 percent",
         {1, 0, 0, 0, 1.0, 0.6, 0.4, 0, "", std::nullopt},
         {"1", "0", "0", "0", "0.6 GB", "0.4 GB", "0.0%"}},
        {"no bridge",
         {1, 5, 5, 0, 0.6, 0.6, 0, 0, "", std::nullopt},
         {"1", "5", "5", "0", "0.6 GB", "\u2014", "\u2014"}},
        {"processor without memory figure",
         {1, 5, 5, 0, 0.6, 0.6, 0, 3.0, "", std::nullopt},
         {"1", "5", "5", "0", "0.6 GB", "\u2014", "3.0%"}},
        {"over one core",
         {1, 5, 5, 0, 1, 0.5, 0.5, 250.0, "", std::nullopt},
         {"1", "5", "5", "0", "0.5 GB", "0.5 GB", "250.0%"}},
        {"unknown counts",
         {-1, -1, -1, -1, 0, -2, 0.5, -1, "", std::nullopt},
         {"\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "0.5 GB", "\u2014"}},
        {"figures that are not numbers",
         {0, 0, 0, 0, 0, NAN, INFINITY, NAN, "", std::nullopt},
         {"0", "0", "0", "0", "\u2014", "\u2014", "\u2014"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        ConsoleViewModel& model = *fixture.model;
        model.updateTelemetry(c.snapshot);
        EXPECT_EQ((std::vector<std::string>{model.displayCount(), model.capturedFrameCount(),
                                            model.analyzedFrameCount(), model.pendingFrameCount(),
                                            model.recorderMemoryText(), model.bridgeMemoryText(),
                                            model.bridgeCPUText()}),
                  c.expected);
        EXPECT_EQ(model.statsUpdatedAtText(), "14:07") << "the short time of the injected clock";
    }
}

TEST(ConsoleViewModel, TelemetryResetLeavesPipelineActivityAlone) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    model.updateTelemetry({3, 10, 4, 6, 1, 0.5, 0.5, 2, "", std::nullopt});
    statusfiles::PipelineSnapshot snapshot;
    snapshot.analysis.phase = "claiming";
    model.updatePipelineActivity(snapshot);
    model.resetTelemetry();
    EXPECT_EQ(model.capturedFrameCount(), "\u2014");
    EXPECT_EQ(model.statsUpdatedAtText(), "\u2014");
    EXPECT_EQ(model.pipelineActivityText(), "claiming");
    model.updateDisplayCountTelemetry(4);
    EXPECT_EQ(model.displayCount(), "4");
    model.updateDisplayCountTelemetry(-1);
    EXPECT_EQ(model.displayCount(), "\u2014");
}

TEST(ConsoleViewModel, PipelineActivityTextsFromASnapshot) {
    struct Case {
        const char* name;
        std::string phase;
        std::optional<std::string> unavailableReason;
        std::string label;
        std::string bridgeState;
        std::string method;
        bool glinerActive;
        bool backfillActive;
        std::vector<std::string> expected;  // activity, job, bridge, gliner, backfill
    };
    const Case cases[] = {
        {"idle pipeline",
         "vlm_inference",
         std::nullopt,
         "",
         "idle",
         "",
         false,
         false,
         {"vlm_inference", "Idle", "idle", "Idle", "Done"}},
        {"working pipeline",
         "vlm_inference",
         std::nullopt,
         "Frame batch (5)",
         "generating",
         "analyze_batch",
         true,
         true,
         {"vlm_inference", "Frame batch (5)", "generating (analyze_batch)", "Active", "42 attempted"}},
        {"analysis that cannot run: nothing of it started",
         "unavailable",
         "No vision-language model is available for this computer.",
         "",
         "not started",
         "",
         false,
         false,
         {"unavailable", "Idle", "not started", "Not started", "Not started"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        statusfiles::PipelineSnapshot snapshot;
        snapshot.analysis.phase = c.phase;
        snapshot.analysis.reason = c.unavailableReason;
        snapshot.queue.currentJobLabel = c.label;
        snapshot.bridge.state = c.bridgeState;
        snapshot.bridge.method = c.method;
        snapshot.gliner.active = c.glinerActive;
        snapshot.backfill.active = c.backfillActive;
        snapshot.backfill.attempted = 42;
        ConsoleViewModel& model = *fixture.model;
        model.updatePipelineActivity(snapshot);
        EXPECT_EQ((std::vector<std::string>{model.pipelineActivityText(), model.currentJobText(),
                                            model.bridgeStateText(), model.glinerStateText(),
                                            model.backfillStateText()}),
                  c.expected);
        model.updatePipelineActivity(std::nullopt);
        EXPECT_EQ((std::vector<std::string>{model.pipelineActivityText(), model.currentJobText(),
                                            model.bridgeStateText(), model.glinerStateText(),
                                            model.backfillStateText()}),
                  std::vector<std::string>(5, "\u2014"));
    }
}

TEST(ConsoleViewModel, AccessTheCheckFindsWhileTheRecorderWaitsForItNeedsARelaunchAndSettlesThere) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    showRecorderState(model, accessMissing);
    ASSERT_EQ(model.screenCaptureAccessState(), ScreenCaptureAccessState::needsAttention);

    fixture.answers.screenCaptureAllowed = false;
    model.refreshRecommendedSetup();
    EXPECT_EQ(model.screenCaptureAccessState(), ScreenCaptureAccessState::needsAttention);

    fixture.answers.screenCaptureAllowed = true;
    model.refreshRecommendedSetup();
    EXPECT_EQ(model.screenCaptureAccessState(), ScreenCaptureAccessState::needsRelaunch);
    ChangeRecorder recorder(model);
    model.refreshRecommendedSetup();
    EXPECT_TRUE(recorder.take().empty()) << "a second refresh changes nothing";

    // The recorder finds access itself (its own recheck): the relaunch is no longer asked for, and
    // when it finds access missing anew, what the check found before is past.
    showRecorderState(model);
    EXPECT_EQ(model.screenCaptureAccessState(), ScreenCaptureAccessState::granted);
    showRecorderState(model, accessMissing);
    EXPECT_EQ(model.screenCaptureAccessState(), ScreenCaptureAccessState::needsAttention);
}

TEST(ConsoleViewModel, ARelaunchForAccessKeepsTheRepairOfABrokenEnvironment) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    showRecorderState(model, [](status::RecorderFacts& f) {
        environmentBroken(f);
        accessMissing(f);
    });
    fixture.answers.screenCaptureAllowed = true;
    model.refreshRecommendedSetup();
    EXPECT_EQ(model.screenCaptureAccessState(), ScreenCaptureAccessState::needsRelaunch);
    EXPECT_TRUE(model.needsPythonRepair());
}

TEST(ConsoleViewModel, TheConsolesOwnCheckSpeaksOnlyUntilTheRecorderHasFoundAccess) {
    const struct {
        const char* name;
        std::optional<FactsChange> state;  // none: the recorder has said nothing yet
        bool allowed;
        ScreenCaptureAccessState expected;
        int preflights;
    } cases[] = {
        {"starting, allowed", std::nullopt, true, ScreenCaptureAccessState::granted, 1},
        {"starting, denied", std::nullopt, false, ScreenCaptureAccessState::needsAttention, 1},
        {"access missing, denied", FactsChange(accessMissing), false,
         ScreenCaptureAccessState::needsAttention, 1},
        {"access missing, allowed", FactsChange(accessMissing), true, ScreenCaptureAccessState::needsRelaunch,
         1},
        {"the recorder has access: not asked, withdrawn or not", FactsChange(), false,
         ScreenCaptureAccessState::granted, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        if (c.state) {
            showRecorderState(*fixture.model, *c.state);
        }
        fixture.answers.screenCaptureAllowed = c.allowed;
        fixture.model->refreshRecommendedSetup();
        EXPECT_EQ(fixture.model->screenCaptureAccessState(), c.expected);
        EXPECT_EQ(fixture.answers.preflights, c.preflights);
    }
}

TEST(ConsoleViewModel, RecommendedSetupReadsLoginQueryToolAndTheFirstInstalledSkill) {
    ModelFixture fixture;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "orvalen-console-skills";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path installed = folder / "gemini-SKILL.md";
    std::ofstream(installed) << "skill";

    fixture.answers.agentSkillPaths = {folder / "claude-SKILL.md", folder / "opencode-SKILL.md"};
    fixture.model->refreshRecommendedSetup();
    EXPECT_FALSE(fixture.model->anyAgentInstalled());
    EXPECT_FALSE(fixture.model->startAtLoginEnabled());
    EXPECT_FALSE(fixture.model->cliInstalled());

    fixture.answers.agentSkillPaths = {folder / "claude-SKILL.md", installed, folder / "missing/x"};
    fixture.answers.startsAtLogin = true;
    fixture.answers.queryToolReachable = true;
    fixture.model->refreshRecommendedSetup();
    EXPECT_TRUE(fixture.model->anyAgentInstalled());
    EXPECT_TRUE(fixture.model->startAtLoginEnabled());
    EXPECT_TRUE(fixture.model->cliInstalled());
    std::filesystem::remove_all(folder);
}

TEST(ConsoleViewModel, ProbesThatFailOrAreMissingCountAsNo) {
    testing::MemoryConsoleSettingsStore defaults;
    RecommendedSetupProbes probes;
    probes.startsAtLogin = []() -> bool { throw std::runtime_error("no autostart folder"); };
    probes.agentSkillPaths = []() -> std::vector<std::filesystem::path> {
        throw std::runtime_error("no home");
    };
    ConsoleViewModel model(defaults, probes);
    model.refreshRecommendedSetup();
    EXPECT_FALSE(model.startAtLoginEnabled());
    EXPECT_FALSE(model.anyAgentInstalled());
    EXPECT_FALSE(model.cliInstalled());
    EXPECT_EQ(model.screenCaptureAccessState(), ScreenCaptureAccessState::needsAttention)
        << "an unanswered preflight is not taken as access";
}

TEST(ConsoleViewModel, QueryToolRepairReportsSuccessFailureAndTheSudoCommand) {
    struct Case {
        const char* name;
        std::optional<std::string> sudoCommand;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"no command", std::nullopt, std::nullopt},
        {"blank command", "  \n\t", std::nullopt},
        {"command trimmed", "  sudo ln -sf a b\n", "sudo ln -sf a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        ConsoleViewModel& model = *fixture.model;
        model.finishCLIRepairFailure("earlier failure");
        model.startCLIRepair();
        EXPECT_TRUE(model.cliRepairInProgress());
        EXPECT_EQ(model.cliRepairFeedbackMessage(), "");
        EXPECT_FALSE(model.cliRepairFeedbackIsError());
        model.finishCLIRepairSuccess("CLI repaired and linked at /home/ana/.local/bin/orvalen-query.",
                                     c.sudoCommand);
        EXPECT_FALSE(model.cliRepairInProgress());
        EXPECT_EQ(model.cliRepairFeedbackMessage(),
                  "CLI repaired and linked at /home/ana/.local/bin/orvalen-query.");
        EXPECT_FALSE(model.cliRepairFeedbackIsError());
        EXPECT_EQ(model.cliRepairSudoCommand(), c.expected);
        model.finishCLIRepairFailure("CLI repair failed: disk full");
        EXPECT_TRUE(model.cliRepairFeedbackIsError());
        EXPECT_EQ(model.cliRepairSudoCommand(), std::nullopt);
    }
}

TEST(ConsoleViewModel, ObserversHearEachChangedPropertyOnceAfterTheOperation) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    std::vector<Property> changes;
    std::vector<ScreenCaptureAccessState> seen;
    const auto subscription = model.observe([&](Property property) {
        changes.push_back(property);
        // Observers see the operation whole: what the state says of access holds already.
        seen.push_back(model.screenCaptureAccessState());
    });
    fixture.answers.screenCaptureAllowed = true;
    model.refreshRecommendedSetup();
    changes.clear();
    seen.clear();
    showRecorderState(model, accessMissing);  // the state, and the check it makes past
    EXPECT_EQ(changes, (std::vector<Property>{Property::screenCaptureCheck, Property::recorderState}));
    EXPECT_EQ(seen, std::vector<ScreenCaptureAccessState>(2, ScreenCaptureAccessState::needsAttention));

    changes.clear();
    showRecorderState(model, accessMissing);
    EXPECT_TRUE(changes.empty()) << "nothing changed, nobody is told";

    changes.clear();
    model.updateTelemetry({1, 2, 3, 4, 0, 0, 0, 0, "", std::nullopt});
    EXPECT_EQ(changes, (std::vector<Property>{Property::displayCount, Property::capturedFrameCount,
                                              Property::analyzedFrameCount, Property::pendingFrameCount,
                                              Property::statsUpdatedAtText}));
}

TEST(ConsoleViewModel, ForwardersCallTheirCallbacksOnlyWhenSet) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    model.openTrustConsole();  // nothing set: nothing happens
    model.openLearningCenter();
    model.openSystemSettings();
    model.checkPermissionAndContinue();
    model.askFirstQuestion();

    std::vector<std::string> calls;
    model.onOpenTrustConsole = [&] { calls.push_back("console"); };
    model.onOpenLearningCenter = [&] { calls.push_back("learn"); };
    model.onOpenSystemSettings = [&] { calls.push_back("settings"); };
    model.onCheckPermissionAndContinue = [&] { calls.push_back("check"); };
    model.onAskFirstQuestion = [&] { calls.push_back("ask"); };
    model.openTrustConsole();
    model.openLearningCenter();
    model.openSystemSettings();
    model.checkPermissionAndContinue();
    model.askFirstQuestion();
    EXPECT_EQ(calls, (std::vector<std::string>{"console", "learn", "settings", "check", "ask"}));
}

TEST(ConsoleViewModel, SyncStatusAndNavigationAreStoredAsGiven) {
    ModelFixture fixture;
    ConsoleViewModel& model = *fixture.model;
    ChangeRecorder recorder(model);
    model.setCLISyncStatus(setup::CLISyncStatus::outOfSync("aa", "bb"));
    model.setNavigation(Navigation::support);
    EXPECT_EQ(model.cliSyncStatus(), setup::CLISyncStatus::outOfSync("aa", "bb"));
    EXPECT_EQ(model.navigation(), Navigation::support);
    EXPECT_EQ(recorder.take(), (std::vector<Property>{Property::cliSyncStatus, Property::navigation}));
}

TEST(ConsoleViewModel, NavigationRawValuesAreTheSectionsIdentity) {
    for (const Navigation navigation : kAllNavigations) {
        EXPECT_EQ(navigationFromRawValue(rawValue(navigation)), navigation);
    }
    EXPECT_EQ(rawValue(Navigation::learn), "learn");
    EXPECT_EQ(navigationFromRawValue("Health"), std::nullopt);
    EXPECT_EQ(navigationFromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace orvalen::console
