// RuntimeAssetTaskTests.cpp: the start-up's asset task and the models it chooses, as parts of their
// own (LifecyclePartFixture.h): a runtime set-up that answers as the test says, the real asset lock,
// and the real analysis start over stores the test opens or not. No screen, no bridge: the
// delegate's pipeline tests run the same task into a real bridge.
#include <App/AnalysisStart/RuntimeAssetTask.h>

#include "LifecyclePartFixture.h"

#include <Setup/BootstrapPolicy.h>
#include <Setup/BootstrapperError.h>
#include <Status/Tests/RecordingFacts.h>
#include <Store/MigrationRunner.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::containsInOrder;
using RuntimeOutcome = AnalysisStart::BootstrapOutcome;

class RuntimeAssetTaskTest : public testing::LifecyclePartTest {
protected:
    // An installed model asset: a folder holding config.json.
    fs::path modelAsset(const std::string& id) {
        const fs::path folder = home_.orvalenFolder() / "assets" / "models" / id;
        home_.writeFile(fs::relative(folder / "config.json", home_.path()), "{}");
        return folder;
    }
    fs::path python() const { return home_.orvalenFolder() / "venv" / "bin" / "python3"; }
    void openAnalysisStores() {
        store::MigrationRunner::run(components_.databasePath().string(),
                                    *store::MigrationRunner::resolveMigrationsDir());
        components_.openObservationStore();
        components_.openAnalyzerFrameStore();
    }
    void runToTheEnd() {
        task_.start();
        EXPECT_TRUE(task_.isRunning());
        pumpUntil([&] { return !task_.isRunning(); });
        settle();
    }

    testing::FakeRuntimeSetup runtimeSetup_;
    RuntimeModels models_;
    AnalysisStart analysisStart_{
        components_, surfaces_, models_, {[this] { return task_.isRunning(); }, [] { return false; }}};
    RuntimeAssetTask task_{runtimeSetup_, components_, models_, surfaces_, analysisStart_};
};

TEST_F(RuntimeAssetTaskTest, TheTaskHoldsTheLockAndItsReportsReachEverySurfaceOnTheMainActor) {
    const setup::DownloadProgress first{"gliner-ner", 1'000, 880'000'000, std::nullopt, std::nullopt};
    const setup::DownloadProgress second{"gliner-ner", 9'000'000, 880'000'000, 8'000'000.0,
                                         std::chrono::seconds(109)};
    runtimeSetup_.progressTexts = {"Downloading gliner-ner..."};
    runtimeSetup_.downloadReports = {first, second};
    task_.start();
    pumpUntil([&] { return mirror_.state().downloadProgress == second; });
    EXPECT_EQ(runtimeSetup_.calls, std::vector<std::string>{"ensureAssets (lock held)"});
    EXPECT_TRUE(components_.assetLock().isHeld());
    EXPECT_EQ(journal_, (testing::Journal{"MB progress Downloading gliner-ner..."}));
    EXPECT_EQ(tray_.pythonRows.back(), "Python: installing...");
    EXPECT_EQ(mirror_.state().analysisDetail, "Downloading gliner-ner...");
    EXPECT_EQ(mirror_.state().downloadProgress, second);

    runtimeSetup_.answerAssets({});
    pumpUntil([&] { return runtimeSetup_.calls.size() == 2; });
    EXPECT_EQ(runtimeSetup_.calls.back(), "ensureVenv (lock held)");
    runtimeSetup_.failVenv(std::make_exception_ptr(std::runtime_error("disk full")));
    pumpUntil([&] { return !task_.isRunning(); });
    EXPECT_FALSE(components_.assetLock().isHeld()) << "the task let go of the lock";
}

TEST_F(RuntimeAssetTaskTest, AFailedTaskLeavesAnalysisUnavailableAndNamesTheDownloadWhereNoRepairHelps) {
    const std::string downloadReport =
        "Download failed: no route (type: orvalen::setup::BootstrapperError, description: Download failed: "
        "no route)";
    const struct {
        const char* name;
        bool recording;  // false: access is missing, nothing records
        bool venvFails;  // false: the assets fail
        std::string report;
        std::string status;  // the status shown before and after
    } cases[] = {
        {"assets fail while capturing", true, false, downloadReport,
         "degraded(Capture running \u2014 analysis unavailable)"},
        {"environment fails while capturing", true, true,
         "disk full (type: std::runtime_error, description: disk full)",
         "degraded(Capture running \u2014 analysis unavailable)"},
        // Nothing records, so nothing says analysis is missing: access is what is missing.
        {"assets fail without screen capture access", false, false, downloadReport, "permissionNeeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mirror_.update([&c](status::RecorderFacts& facts) {
            facts = status::testing::recordingFacts();
            facts.runtime = status::RecorderFacts::Runtime::preparing;
            facts.analysisStarted = facts.bridgeReady = false;
            if (!c.recording) {
                facts.access = status::RecorderFacts::Access::missing;
                facts.captures = 0;
            }
        });
        ASSERT_EQ(testing::describe(tray_.shown), c.status);
        journal_.clear();
        log_.clear();
        if (c.venvFails) {
            runtimeSetup_.answerAssets({});
            runtimeSetup_.failVenv(std::make_exception_ptr(std::runtime_error("disk full")));
        } else {
            runtimeSetup_.failAssets(
                std::make_exception_ptr(setup::BootstrapperError::downloadFailed("no route")));
        }
        runToTheEnd();
        std::vector<std::string> lines = recorderLines();
        lines.erase(lines.begin(), std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                        return line.rfind("[orvalen-recorder] Bootstrap or Python", 0) == 0;
                    }));
        EXPECT_EQ(lines,
                  (std::vector<std::string>{
                      "[orvalen-recorder] Bootstrap or Python setup failed: " + c.report,
                      "[orvalen-recorder] VLM analysis will not be available until assets are configured"}));
        EXPECT_FALSE(mirror_.facts().runtimeProgress) << "no step is under way";
        EXPECT_EQ(tray_.pythonRows.back(), "Python: error");
        EXPECT_TRUE(menuStatuses().empty()) << "the status already says what the failure means";
        // A download that failed is named on every surface, where no repair of Python would help; an
        // environment that failed leaves the repair to them.
        const std::optional<std::string> reason =
            c.venvFails ? std::nullopt
                        : std::optional<std::string>(
                              "The runtime files could not be downloaded: Download failed: no route");
        EXPECT_EQ(status::analysisReasonBeyondRepair(*tray_.recorder), reason);
        EXPECT_EQ(tray_.recorder->repairHelps, c.venvFails) << "the tray offers the repair where it helps";
        EXPECT_EQ(status::analysisReasonBeyondRepair(*viewModel_.recorder), reason);
        // The status file, which `top` and `status` read, says the same.
        EXPECT_EQ(
            monitor_.analysisUnavailable,
            reason.value_or("The Python environment could not be set up; the recorder's log says why."));
        EXPECT_EQ(analysisStart_.bootstrapOutcome(), RuntimeOutcome::failed);
        EXPECT_FALSE(components_.assetLock().isHeld());
        EXPECT_EQ(components_.inferenceQueue(), nullptr);
    }
}

// A build that scripts/run could not give runtime files says so in one plain line at each start,
// not as a failed download of a host that cannot exist.
TEST_F(RuntimeAssetTaskTest, ABuildWithoutRuntimeFilesSaysSoOncePlainly) {
    mirror_.update([](status::RecorderFacts& facts) {
        facts = status::testing::recordingFacts();
        facts.runtime = status::RecorderFacts::Runtime::preparing;
        facts.analysisStarted = facts.bridgeReady = false;
    });
    log_.clear();
    runtimeSetup_.failAssets(std::make_exception_ptr(setup::BootstrapperError::noRuntimeFiles(
        "https://assets.orvalen.invalid/linux/runtime/python.tar.gz")));
    runToTheEnd();
    EXPECT_EQ(recorderLines(),
              std::vector<std::string>{
                  "[orvalen-recorder] This build has no runtime files (scripts/run could not make them), so "
                  "Orvalen records without analysis. Run scripts/run again when you are online."});
    const std::string reason =
        "This build has no runtime files to fetch: scripts/run could not make them (it could not reach their "
        "sources). Run scripts/run again when you are online.";
    EXPECT_EQ(status::analysisReasonBeyondRepair(*viewModel_.recorder), reason);
    EXPECT_EQ(monitor_.analysisUnavailable, reason);
    EXPECT_EQ(analysisStart_.bootstrapOutcome(), RuntimeOutcome::failed);
}

// The error's kind tells a build without runtime files, never its words: a download that failed
// with the same words, or naming the placeholder's host, is a download that failed.
TEST(RuntimeFilesMissingText, TheErrorsKindTellsABuildWithoutRuntimeFiles) {
    const std::string noFiles =
        "This build has no runtime files to fetch: scripts/run could not make them (it could not reach "
        "their sources). Run scripts/run again when you are online.";
    const struct {
        const char* name;
        std::exception_ptr failure;
        std::string text;
    } cases[] = {
        {"a build without runtime files",
         std::make_exception_ptr(
             setup::BootstrapperError::noRuntimeFiles("https://assets.orvalen.invalid/a")),
         noFiles},
        {"another error in the same words",
         std::make_exception_ptr(std::runtime_error("This build has no runtime files, it seems")),
         "The runtime files could not be downloaded: This build has no runtime files, it seems"},
        {"a download from the placeholder's host",
         std::make_exception_ptr(
             setup::BootstrapperError::downloadFailed("Could not resolve host: assets.orvalen.invalid")),
         "The runtime files could not be downloaded: Download failed: Could not resolve host: "
         "assets.orvalen.invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runtimeFilesMissingText(c.failure), c.text);
    }
}

TEST_F(RuntimeAssetTaskTest, ASuccessfulTaskMakesTheRuntimeReadyAndStartsAnalysisWhereItCan) {
    const struct {
        const char* name;
        bool storesOpen;
        std::string analysisLine;  // what the analysis start says
    } cases[] = {
        {"before the pipeline has opened its stores", false,
         "[orvalen-recorder] Cannot start inference queue: stores not ready"},
        {"over open stores, with no model for this computer", true,
         "[orvalen-recorder] \u274C ERROR: No local VLM model available. Inference will not start."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.storesOpen) {
            openAnalysisStores();
        }
        const fs::path gliner = modelAsset("gliner-ner");
        runtimeSetup_.answerAssets({{"gliner-ner", gliner}});
        runtimeSetup_.answerVenv(python());
        log_.clear();
        journal_.clear();
        runToTheEnd();
        EXPECT_TRUE(containsInOrder(
            recorderLines(), {"[orvalen-recorder] Bootstrap assets resolved: gliner-ner",
                              "[orvalen-recorder] \u2705 GLiNER model resolved: " + gliner.string(),
                              "[orvalen-recorder] Python ready: " + python().string(), c.analysisLine}))
            << ::testing::PrintToString(recorderLines());
        EXPECT_FALSE(mirror_.facts().runtimeProgress) << "no step is under way";
        EXPECT_TRUE(contains(tray_.pythonRows, "Python: ready"));
        EXPECT_EQ(analysisStart_.bootstrapOutcome(), RuntimeOutcome::success);
        EXPECT_EQ(models_.glinerModel(), gliner.string());
        EXPECT_FALSE(components_.assetLock().isHeld());
        EXPECT_EQ(mirror_.facts().noModel, c.storesOpen);
    }
}

TEST_F(RuntimeAssetTaskTest, ATaskThatFindsTheLockHeldFailsWithoutTouchingTheRuntime) {
    const std::optional<setup::AssetLock::Hold> repair = components_.assetLock().tryAcquire();
    ASSERT_TRUE(repair);
    runToTheEnd();
    EXPECT_TRUE(runtimeSetup_.calls.empty());
    EXPECT_EQ(
        recorderLines().front(),
        "[orvalen-recorder] Bootstrap or Python setup failed: the runtime set-up is already running (type: "
        "orvalen::setup::AssetLockError, description: the runtime set-up is already running)");
    EXPECT_EQ(analysisStart_.bootstrapOutcome(), RuntimeOutcome::failed);
}

TEST(RuntimeModels, TheModelsAreChosenForTheComputersMemoryAndARepairKeepsWhatItDoesNotFind) {
    ::orvalen::testing::TemporaryHome home;
    ::orvalen::testing::ScopedLogCapture log;
    constexpr std::int64_t kRamGB = 64;
    const std::vector<std::string> candidates = setup::BootstrapPolicy::frameAnalysisModelAssetIDs(kRamGB);
    ASSERT_FALSE(candidates.empty());
    const auto installed = [&home](const std::string& folder) {
        return home.writeFile(folder + "/config.json", "{}").parent_path();
    };
    const fs::path model = installed("models/" + candidates.front());
    const fs::path gliner = installed("models/gliner-ner");

    RuntimeModels models;
    std::vector<std::string> sortedIds{candidates.front(), "gliner-ner"};
    std::sort(sortedIds.begin(), sortedIds.end());
    EXPECT_EQ(models.remember({{candidates.front(), model}, {"gliner-ner", gliner}}), sortedIds);
    EXPECT_FALSE(models.knowsAssetsAndModel()) << "assets known, no model chosen yet";
    models.choose({{candidates.front(), model}, {"gliner-ner", gliner}}, kRamGB);
    EXPECT_EQ(
        log.messagesStartingWith("[orvalen-recorder]"),
        (std::vector<std::string>{
            "[orvalen-recorder] Host RAM: 64 GB",
            "[orvalen-recorder] \u2705 Selected VLM model: " + candidates.front() + " at " + model.string(),
            "[orvalen-recorder] \u2705 GLiNER model resolved: " + gliner.string()}));
    EXPECT_TRUE(models.knowsAssetsAndModel());
    EXPECT_EQ(models.visionLanguageModel(), model.string());

    // A repair that finds only another GLiNER2 model keeps the model it does not find.
    log.clear();
    const fs::path otherGliner = installed("elsewhere/gliner-ner");
    models.chooseAfterRepair({{"gliner-ner", otherGliner}}, kRamGB);
    EXPECT_EQ(log.messagesStartingWith("[orvalen-recorder]"),
              std::vector<std::string>{"[orvalen-recorder] Repair: GLiNER model resolved: " +
                                       otherGliner.string()});
    EXPECT_EQ(models.visionLanguageModel(), model.string());
    EXPECT_EQ(models.glinerModel(), otherGliner.string());

    // Nothing that holds a model: what is missing is named.
    log.clear();
    RuntimeModels none;
    none.choose({{"qwen3.5-vlm-0.8b", home.path() / "unfinished"}}, kRamGB);
    EXPECT_EQ(log.messagesStartingWith("[orvalen-recorder]"),
              (std::vector<std::string>{"[orvalen-recorder] Host RAM: 64 GB",
                                        "[orvalen-recorder] \u274C No CDN VLM model matched host RAM (64 GB)",
                                        "[orvalen-recorder] Available model assets: qwen3.5-vlm-0.8b",
                                        "[orvalen-recorder] \u274C GLiNER model not found in CDN assets"}));
    EXPECT_FALSE(none.knowsAssetsAndModel());
}

}  // namespace
}  // namespace orvalen::app
