// TrustCenterViewModelTests.cpp: the Trust Console's view model as the recorder's start-up drives
// it: the recorder's status and Python words, the telemetry and pipeline texts, the recommended
// set-up with its permission re-check, the query-tool repair, and what observers are told.
#include <ConsolePages/TrustCenterViewModel.h>

#include "ConsoleFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace orvalen::console {
namespace {

using testing::ChangeRecorder;
using testing::ModelFixture;
using Property = TrustCenterViewModel::Property;

// The four texts of the headline group, compared together.
struct Headline {
    std::string headline;
    std::string detail;
    std::string recordingState;
    std::string analysisStatusText;
    friend bool operator==(const Headline&, const Headline&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Headline& h) {
        return out << "{" << h.headline << " | " << h.detail << " | " << h.recordingState << " | "
                   << h.analysisStatusText << "}";
    }
};

Headline headlineOf(const TrustCenterViewModel& model) {
    return {model.headline(), model.detail(), model.recordingState(), model.analysisStatusText()};
}

TEST(TrustCenterViewModel, StartsGettingReadyWithEveryFigureUnavailable) {
    ModelFixture fixture;
    const TrustCenterViewModel& model = *fixture.model;
    EXPECT_EQ(headlineOf(model),
              (Headline{"Orvalen is getting ready",
                        "Check Health first to confirm permissions, Python, and setup status.", "Starting",
                        "Waiting for analysis status"}));
    EXPECT_EQ(model.pythonStatusText(), "Checking Python environment");
    EXPECT_EQ(model.navigation(), Navigation::health);
    EXPECT_EQ(model.cliSyncStatus(), setup::CLISyncStatus::inSync());
    EXPECT_EQ(model.screenRecordingSetupState(), ScreenRecordingSetupState::checking);
    for (const std::string& text :
         {model.displayCount(), model.capturedFrameCount(), model.analyzedFrameCount(),
          model.pendingFrameCount(), model.recorderMemoryText(), model.bridgeMemoryText(),
          model.bridgeCPUText(), model.statsUpdatedAtText(), model.pipelineActivityText(),
          model.currentJobText(), model.bridgeStateText(), model.glinerStateText(),
          model.backfillStateText()}) {
        EXPECT_EQ(text, "\u2014");
    }
    EXPECT_FALSE(model.permissionGranted() || model.needsPermissionAttention() ||
                 model.needsPermissionRelaunch() || model.needsPythonRepair() || model.cliInstalled() ||
                 model.cliRepairInProgress() || model.cliRepairFeedbackIsError() ||
                 model.anyAgentInstalled() || model.startAtLoginEnabled() || model.analysisDegraded());
    EXPECT_EQ(model.lastErrorMessage(), std::nullopt);
    EXPECT_EQ(model.cliRepairSudoCommand(), std::nullopt);
    EXPECT_EQ(model.cliRepairFeedbackMessage(), "");
    EXPECT_EQ(model.firstQuestionPrompt(), "What was I working on before this?");
    EXPECT_EQ(model.firstQuestionDetail(),
              "Ask Orvalen to reconstruct a small, recent slice of local work memory.");
    EXPECT_EQ(model.onboardingReadinessDetail(), "Waiting for a stronger recent observation window");
    EXPECT_EQ(fixture.answers.preflights, 0) << "construction asks the system nothing";
}

TEST(TrustCenterViewModel, PythonWordsSetStateTextsAndRepairBeforeTheRecorderRuns) {
    struct Case {
        const char* word;
        const char* pythonText;
        const char* analysisText;
        bool needsRepair;
    };
    const Case cases[] = {
        {"installing...", "Installing Python environment", "Analysis setup in progress", false},
        {"loading", "Loading analysis model", "Analysis warming up", false},
        {" Ready\n", "Python environment ready", "Analysis is available", false},
        {"READY", "Python environment ready", "Analysis is available", false},
        {"repairing...", "Repairing Python environment", "Analysis repair in progress", false},
        {"Error", "Python environment needs repair", "Analysis unavailable", true},
        {"  \t\n", "Checking Python environment", "Waiting for analysis status", false},
        {" Downloading 42% ", "Downloading 42%", "Downloading 42%", false},
        {"installing\u2026", "installing\u2026", "installing\u2026",
         false},  // an ellipsis is not three full stops
        {"loading...", "loading...", "loading...", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        ModelFixture fixture;
        fixture.model->setPythonStatus(c.word);
        EXPECT_EQ(fixture.model->pythonStatusText(), c.pythonText);
        EXPECT_EQ(fixture.model->analysisStatusText(), c.analysisText);
        EXPECT_EQ(fixture.model->needsPythonRepair(), c.needsRepair);
        EXPECT_EQ(fixture.model->headline(), "Orvalen is getting ready")
            << "the headline waits for the recorder";
    }
}

TEST(TrustCenterViewModel, HealthyTextsFollowPauseAndPythonState) {
    struct Case {
        const char* word;  // sent before the recorder runs
        bool paused;
        Headline expected;
    };
    const Case cases[] = {
        {"",
         false,
         {"Orvalen is running", "Capture is running while Orvalen finishes getting ready.", "Running",
          "Waiting for analysis status"}},
        {"installing...",
         false,
         {"Orvalen is running", "Capture is running while analysis setup completes.", "Running",
          "Analysis setup in progress"}},
        {"repairing...",
         false,
         {"Orvalen is running", "Capture is running while analysis setup completes.", "Running",
          "Analysis repair in progress"}},
        {"loading",
         false,
         {"Orvalen is running", "Capture is running while analysis finishes loading.", "Running",
          "Analysis warming up"}},
        {"ready",
         false,
         {"Orvalen is running", "Capture and analysis services are ready.", "Running",
          "Analysis is available"}},
        {"ready",
         true,
         {"Recording is paused", "Resume recording when you are ready to capture more activity.", "Paused",
          "Analysis waiting for new frames"}},
        {"error",
         false,
         {"Orvalen is running", "Capture is running, but analysis needs attention.", "Running",
          "Analysis unavailable"}},
        {"error",
         true,
         {"Recording is paused", "Resume recording when you are ready to capture more activity.", "Paused",
          "Analysis unavailable"}},
        {"Downloading 42%",
         false,
         {"Orvalen is running", "Capture is running while Orvalen finishes getting ready.", "Running",
          "Downloading 42%"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + (c.paused ? " paused" : " running"));
        ModelFixture fixture;
        fixture.model->setPythonStatus(c.word);
        fixture.model->setRunning(c.paused);
        EXPECT_EQ(headlineOf(*fixture.model), c.expected);
        EXPECT_TRUE(fixture.model->permissionGranted());
    }
}

TEST(TrustCenterViewModel, ADownloadThatFailedIsNamedAndNeverOffersARepair) {
    const std::string reason = "The runtime files could not be downloaded: Download failed: no route";
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "the recorder runs" : "before the recorder runs");
        ModelFixture fixture;
        TrustCenterViewModel& model = *fixture.model;
        if (running) {
            model.setRunning(false);
        }
        model.setPythonStatus("error");
        model.setAnalysisUnavailableReason(reason);
        model.setPythonStatus("error");  // a later "error" keeps the reason
        EXPECT_EQ(model.analysisUnavailableReason(), reason);
        EXPECT_FALSE(model.needsPythonRepair());
        EXPECT_EQ(model.pythonStatusText(), reason);
        EXPECT_EQ(model.analysisStatusText(), "Analysis unavailable");
        if (running) {
            EXPECT_EQ(model.detail(),
                      "Capture is running without analysis: the runtime files could not be downloaded.");
        }
        // Cleared, the next Python word says what holds.
        model.setAnalysisUnavailableReason(std::nullopt);
        model.setPythonStatus("loading");
        EXPECT_FALSE(model.analysisUnavailableReason().has_value());
        EXPECT_EQ(model.pythonStatusText(), "Loading analysis model");
    }
}

// The download's figures are published as they come and end with the step that reported them.
TEST(TrustCenterViewModel, RuntimeDownloadFollowsTheReportsUntilTheNextStep) {
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
    ChangeRecorder changes(model);
    model.setSetupProgress("Downloading gliner-ner...");
    EXPECT_EQ(model.runtimeDownload(), std::nullopt);
    EXPECT_EQ(model.runtimeDownloadText(), "");
    changes.take();

    const setup::DownloadProgress report{"gliner-ner", 4'000'000, 880'000'000, std::nullopt, std::nullopt};
    model.setRuntimeDownload(report);
    model.setRuntimeDownload(report);  // the same figures again tell nobody
    EXPECT_EQ(changes.take(), std::vector<Property>{Property::runtimeDownload});
    EXPECT_EQ(model.runtimeDownload(), report);
    EXPECT_EQ(model.runtimeDownloadText(), "4.0 MB of 880 MB (0%)");

    model.setSetupProgress("Verifying gliner-ner...");
    EXPECT_EQ(model.runtimeDownload(), std::nullopt);
    const auto told = changes.take();
    EXPECT_NE(std::find(told.begin(), told.end(), Property::runtimeDownload), told.end());
    model.setRuntimeDownload(report);
    model.setSetupProgress("");
    EXPECT_EQ(model.runtimeDownload(), std::nullopt);
}

TEST(TrustCenterViewModel, PausingResumingAndRepairingNeverTurnAFailedDownloadIntoARepair) {
    const std::string reason = "The runtime files could not be downloaded: Download failed: no route";
    struct Step {
        const char* name;
        void (*apply)(TrustCenterViewModel&);
    };
    const Step steps[] = {
        {"pause", [](TrustCenterViewModel& m) { m.setRunning(true); }},
        {"resume", [](TrustCenterViewModel& m) { m.setRunning(false); }},
        {"relaunch required", [](TrustCenterViewModel& m) { m.setPermissionRelaunchRequired(); }},
        {"running again", [](TrustCenterViewModel& m) { m.setRunning(false); }},
        {"a repair begins", [](TrustCenterViewModel& m) { m.setPythonStatus("repairing..."); }},
        {"and fails",
         [](TrustCenterViewModel& m) {
             m.setPythonStatus("error");
             m.setPythonRepairFailed("No compatible Python found");
         }},
    };
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
    model.setRunning(false);
    model.setPythonStatus("error");
    model.setAnalysisUnavailableReason(reason);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply(model);
        if (std::string(step.name) == "a repair begins") {
            EXPECT_EQ(model.pythonStatusText(), "Repairing Python environment");
            continue;
        }
        EXPECT_FALSE(model.needsPythonRepair());
        EXPECT_EQ(model.pythonStatusText(), reason) << "Python is said about no differently";
        EXPECT_EQ(model.analysisStatusText(), "Analysis unavailable");
    }
}

TEST(TrustCenterViewModel, AFailedRepairSaysWhyAndIsOfferedAgain) {
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
    model.setRunning(false);
    model.setPythonStatus("error");
    model.setRunning(true);
    EXPECT_TRUE(model.needsPythonRepair()) << "a broken environment stays broken while paused";
    model.setRunning(false);
    model.setPythonStatus("repairing...");
    EXPECT_FALSE(model.needsPythonRepair());
    model.setPythonStatus("error");
    model.setPythonRepairFailed("  Failed to install ML packages: pip exploded\n");
    EXPECT_EQ(model.pythonStatusText(),
              "The Python repair failed: Failed to install ML packages: pip exploded");
    EXPECT_EQ(model.analysisStatusText(), "Analysis unavailable");
    EXPECT_TRUE(model.needsPythonRepair());
    model.setPythonRepairFailed("");
    EXPECT_EQ(model.pythonStatusText(), "The Python repair failed.");
    model.setPythonStatus("ready");
    EXPECT_EQ(model.pythonStatusText(), "Python environment ready");
    EXPECT_FALSE(model.needsPythonRepair());
}

TEST(TrustCenterViewModel, PythonErrorKeepsNeedingRepairWhileRunningUntilPermissionIsLost) {
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
    model.setPythonStatus("error");
    EXPECT_TRUE(model.needsPythonRepair());
    model.setRunning(false);
    EXPECT_TRUE(model.needsPythonRepair());
    EXPECT_EQ(model.detail(), "Capture is running, but analysis needs attention.");
    model.setPermissionNeeded();
    EXPECT_FALSE(model.needsPythonRepair());
    EXPECT_EQ(headlineOf(model),
              (Headline{"Screen capture access required",
                        "Grant permission in your desktop's settings to let Orvalen capture your "
                        "screen.",
                        "Permission needed", "Waiting for screen capture access"}));
    // The word "ready" does not bring the running texts back once the recorder has stopped.
    model.setPythonStatus("ready");
    EXPECT_EQ(model.analysisStatusText(), "Waiting for screen capture access");
    EXPECT_EQ(model.headline(), "Screen capture access required");
}

TEST(TrustCenterViewModel, ReadyAndEmptyWordsRestoreTheRunningTextsAfterSetupProgress) {
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
    model.setPythonStatus("ready");
    model.setRunning(false);
    model.setSetupProgress("  Repairing the environment\n");
    EXPECT_EQ(headlineOf(model), (Headline{"Setting up Orvalen", "Repairing the environment", "Setting up",
                                           "Repairing the environment"}));
    model.setPythonStatus("ready");
    EXPECT_EQ(headlineOf(model), (Headline{"Orvalen is running", "Capture and analysis services are ready.",
                                           "Running", "Analysis is available"}));
    model.setSetupProgress("Again");
    model.setSetupProgress(" \n ");  // the end of set-up
    EXPECT_EQ(model.headline(), "Orvalen is running");
}

TEST(TrustCenterViewModel, SetupProgressBeforeTheRecorderRunsAndItsEmptyEnd) {
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
    model.setError(std::string("boom"));
    model.setSetupProgress("Starting up...");
    EXPECT_EQ(headlineOf(model),
              (Headline{"Setting up Orvalen", "Starting up...", "Setting up", "Starting up..."}));
    EXPECT_EQ(model.lastErrorMessage(), std::nullopt);
    model.setSetupProgress("");
    EXPECT_EQ(model.headline(), "Setting up Orvalen") << "nothing to restore before the recorder runs";
}

TEST(TrustCenterViewModel, ErrorMessagesChangeTheHeadlineOnlyWhenNotEmpty) {
    struct Case {
        const char* name;
        bool running;
        std::optional<std::string> message;
        std::string expectedHeadline;
        std::string expectedDetail;
    };
    const std::string startDetail = "Check Health first to confirm permissions, Python, and setup status.";
    const std::string runningDetail = "Capture is running while Orvalen finishes getting ready.";
    const Case cases[] = {
        {"message", false, "Database migration failed", "Orvalen needs attention",
         "Database migration failed"},
        {"message while running", true, "Bridge died", "Orvalen needs attention", "Bridge died"},
        {"empty before start", false, "", "Orvalen is getting ready", startDetail},
        {"absent before start", false, std::nullopt, "Orvalen is getting ready", startDetail},
        {"empty while running", true, "", "Orvalen is running", runningDetail},
        {"absent while running", true, std::nullopt, "Orvalen is running", runningDetail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        if (c.running) {
            fixture.model->setRunning(false);
            fixture.model->setError(std::string("earlier"));
        }
        fixture.model->setError(c.message);
        EXPECT_EQ(fixture.model->lastErrorMessage(), c.message) << "kept as given, an empty text too";
        EXPECT_EQ(fixture.model->headline(), c.expectedHeadline);
        EXPECT_EQ(fixture.model->detail(), c.expectedDetail);
    }
}

TEST(TrustCenterViewModel, TelemetryShowsAvailableFiguresAndDashesTheRest) {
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
        TrustCenterViewModel& model = *fixture.model;
        model.updateTelemetry(c.snapshot);
        EXPECT_EQ((std::vector<std::string>{model.displayCount(), model.capturedFrameCount(),
                                            model.analyzedFrameCount(), model.pendingFrameCount(),
                                            model.recorderMemoryText(), model.bridgeMemoryText(),
                                            model.bridgeCPUText()}),
                  c.expected);
        EXPECT_EQ(model.statsUpdatedAtText(), "14:07") << "the short time of the injected clock";
    }
}

TEST(TrustCenterViewModel, TelemetryResetLeavesPipelineActivityAlone) {
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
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

TEST(TrustCenterViewModel, PipelineActivityTextsFromASnapshot) {
    struct Case {
        const char* name;
        std::string phase;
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
         "",
         "idle",
         "",
         false,
         false,
         {"vlm_inference", "Idle", "idle", "Idle", "Done"}},
        {"working pipeline",
         "vlm_inference",
         "Frame batch (5)",
         "generating",
         "analyze_batch",
         true,
         true,
         {"vlm_inference", "Frame batch (5)", "generating (analyze_batch)", "Active", "42 attempted"}},
        {"analysis that cannot run: nothing of it started",
         "unavailable",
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
        snapshot.queue.currentJobLabel = c.label;
        snapshot.bridge.state = c.bridgeState;
        snapshot.bridge.method = c.method;
        snapshot.gliner.active = c.glinerActive;
        snapshot.backfill.active = c.backfillActive;
        snapshot.backfill.attempted = 42;
        TrustCenterViewModel& model = *fixture.model;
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

TEST(TrustCenterViewModel, PermissionGrantedWhileWaitingNeedsARelaunchAndSettlesThere) {
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
    model.setPermissionNeeded();
    ASSERT_EQ(model.screenRecordingSetupState(), ScreenRecordingSetupState::needsAttention);

    fixture.answers.screenCaptureAllowed = false;
    ChangeRecorder recorder(model);
    model.refreshRecommendedSetup();
    EXPECT_TRUE(recorder.take().empty()) << "still missing: the model already says so";

    fixture.answers.screenCaptureAllowed = true;
    model.refreshRecommendedSetup();
    EXPECT_EQ(model.screenRecordingSetupState(), ScreenRecordingSetupState::needsRelaunch);
    EXPECT_EQ(
        headlineOf(model),
        (Headline{"Relaunch Orvalen to finish enabling capture",
                  "Screen capture access is now granted, but Orvalen must relaunch before capture can start.",
                  "Relaunch required", "Waiting for relaunch after permission change"}));
    recorder.take();
    model.refreshRecommendedSetup();
    EXPECT_TRUE(recorder.take().empty()) << "a second refresh changes nothing";
}

TEST(TrustCenterViewModel, RelaunchRequiredKeepsThePythonErrorText) {
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
    model.setPythonStatus("error");
    model.setPermissionNeeded();
    fixture.answers.screenCaptureAllowed = true;
    model.refreshRecommendedSetup();
    EXPECT_TRUE(model.needsPermissionRelaunch());
    EXPECT_TRUE(model.needsPythonRepair());
    EXPECT_EQ(model.analysisStatusText(), "Waiting for screen capture access") << "left as it was";
}

TEST(TrustCenterViewModel, PermissionRecheckFromEachStateBeforeTheRecorderRuns) {
    struct Case {
        const char* name;
        void (*prepare)(TrustCenterViewModel&);
        bool allowed;
        ScreenRecordingSetupState expected;
        bool headlineChanges;
    };
    const Case cases[] = {
        {"checking, allowed", [](TrustCenterViewModel&) {}, true, ScreenRecordingSetupState::granted, false},
        {"checking, denied", [](TrustCenterViewModel&) {}, false, ScreenRecordingSetupState::needsAttention,
         true},
        {"granted, denied", [](TrustCenterViewModel& m) { m.setPermissionGranted(); }, false,
         ScreenRecordingSetupState::needsAttention, true},
        {"granted, allowed", [](TrustCenterViewModel& m) { m.setPermissionGranted(); }, true,
         ScreenRecordingSetupState::granted, false},
        {"needs relaunch, denied", [](TrustCenterViewModel& m) { m.setPermissionRelaunchRequired(); }, false,
         ScreenRecordingSetupState::needsAttention, true},
        {"needs relaunch, allowed", [](TrustCenterViewModel& m) { m.setPermissionRelaunchRequired(); }, true,
         ScreenRecordingSetupState::needsRelaunch, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        c.prepare(*fixture.model);
        const std::string headline = fixture.model->headline();
        fixture.answers.screenCaptureAllowed = c.allowed;
        fixture.model->refreshRecommendedSetup();
        EXPECT_EQ(fixture.model->screenRecordingSetupState(), c.expected);
        EXPECT_EQ(fixture.model->headline() != headline, c.headlineChanges);
        EXPECT_EQ(fixture.answers.preflights, 1);
    }
}

TEST(TrustCenterViewModel, ARunningRecorderIsNeverAskedAboutPermissionAgain) {
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
    model.setRunning(false);
    fixture.answers.screenCaptureAllowed = false;  // withdrawn meanwhile
    model.refreshRecommendedSetup();
    EXPECT_EQ(fixture.answers.preflights, 0);
    EXPECT_TRUE(model.permissionGranted());
    EXPECT_FALSE(model.needsPermissionAttention());
    EXPECT_EQ(model.headline(), "Orvalen is running");
}

TEST(TrustCenterViewModel, RecommendedSetupReadsLoginQueryToolAndTheFirstInstalledSkill) {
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

TEST(TrustCenterViewModel, ProbesThatFailOrAreMissingCountAsNo) {
    testing::MemoryUserDefaults defaults;
    RecommendedSetupProbes probes;
    probes.startsAtLogin = []() -> bool { throw std::runtime_error("no autostart folder"); };
    probes.agentSkillPaths = []() -> std::vector<std::filesystem::path> {
        throw std::runtime_error("no home");
    };
    TrustCenterViewModel model(defaults, probes);
    model.refreshRecommendedSetup();
    EXPECT_FALSE(model.startAtLoginEnabled());
    EXPECT_FALSE(model.anyAgentInstalled());
    EXPECT_FALSE(model.cliInstalled());
    EXPECT_EQ(model.screenRecordingSetupState(), ScreenRecordingSetupState::needsAttention)
        << "an unanswered preflight is not taken as access";
}

TEST(TrustCenterViewModel, QueryToolRepairReportsSuccessFailureAndTheSudoCommand) {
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
        TrustCenterViewModel& model = *fixture.model;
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

TEST(TrustCenterViewModel, ObserversHearEachChangedPropertyOnceAfterTheOperation) {
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
    std::vector<std::string> headlinesSeen;
    std::vector<Property> changes;
    const auto subscription = model.observe([&](Property property) {
        changes.push_back(property);
        // Observers see the operation whole: the flags already match the texts.
        headlinesSeen.push_back(model.headline() + (model.needsPermissionAttention() ? " +attention" : ""));
    });
    model.setPermissionNeeded();
    EXPECT_EQ(changes,
              (std::vector<Property>{Property::needsPermissionAttention, Property::headline, Property::detail,
                                     Property::recordingState, Property::analysisStatusText}));
    EXPECT_EQ(headlinesSeen, std::vector<std::string>(5, "Screen capture access required +attention"));

    changes.clear();
    model.setPermissionNeeded();
    EXPECT_TRUE(changes.empty()) << "nothing changed, nobody is told";

    changes.clear();
    model.updateTelemetry({1, 2, 3, 4, 0, 0, 0, 0, "", std::nullopt});
    EXPECT_EQ(changes, (std::vector<Property>{Property::displayCount, Property::capturedFrameCount,
                                              Property::analyzedFrameCount, Property::pendingFrameCount,
                                              Property::statsUpdatedAtText}));
}

TEST(TrustCenterViewModel, ForwardersCallTheirCallbacksOnlyWhenSet) {
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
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

TEST(TrustCenterViewModel, SyncStatusDegradedFlagAndNavigationAreStoredAsGiven) {
    ModelFixture fixture;
    TrustCenterViewModel& model = *fixture.model;
    ChangeRecorder recorder(model);
    model.setCLISyncStatus(setup::CLISyncStatus::outOfSync("aa", "bb"));
    model.setAnalysisDegraded(true);
    model.setNavigation(Navigation::support);
    EXPECT_EQ(model.cliSyncStatus(), setup::CLISyncStatus::outOfSync("aa", "bb"));
    EXPECT_TRUE(model.analysisDegraded());
    EXPECT_EQ(model.navigation(), Navigation::support);
    EXPECT_EQ(model.headline(), "Orvalen is getting ready") << "degraded analysis changes no text";
    EXPECT_EQ(recorder.take(), (std::vector<Property>{Property::cliSyncStatus, Property::analysisDegraded,
                                                      Property::navigation}));
}

TEST(TrustCenterViewModel, NavigationRawValuesAreTheSectionsIdentity) {
    for (const Navigation navigation : kAllNavigations) {
        EXPECT_EQ(navigationFromRawValue(rawValue(navigation)), navigation);
    }
    EXPECT_EQ(rawValue(Navigation::learn), "learn");
    EXPECT_EQ(navigationFromRawValue("Health"), std::nullopt);
    EXPECT_EQ(navigationFromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace orvalen::console
