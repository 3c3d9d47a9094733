// RecorderRepairsTests.cpp: the repairs and the permission recheck, through the delegate
// (RecorderDelegateFixture.h) and the menu's and the Trust Console's actions that lead there. The
// Python repair works on the temporary home's real runtime files (the standalone interpreter it
// looks for, the managed environment it removes) while the runtime set-up it rebuilds with answers
// as the test says; the query tool's repair runs the real installer into the home; the recheck
// opens the real database again and captures the Xvfb screen.
#include "RecorderDelegateFixture.h"

#include <Setup/CLIInstaller.h>
#include <Setup/PythonSetupError.h>
#include <Store/FrameStore.port.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::containsInOrder;
using testing::countOf;
using testing::kDegradedStatus;
using testing::RecorderDelegateTest;

const std::string kRunningLine =
    "[orvalen-recorder] Running. High-water=500 Low-water=100 Threshold=4 QueueStreak=10 "
    "ChurnThreshold=20/min ChurnInterval=30.0s ScreenLock=active";
const std::string kAssetsUnreachable =
    "[orvalen-recorder] Repair: asset re-resolution failed: the asset host is unreachable";

class RecorderRepairTest : public RecorderDelegateTest {
protected:
    // The start-up's asset task ends without assets: analysis stays unavailable until a repair.
    void assetTaskFails() {
        assetsFail();
        pumpUntil([&] { return !delegate().isInstallingPython(); });
    }
    void assetsFail() {
        runtimeSetup_->failAssets(
            std::make_exception_ptr(std::runtime_error("the asset host is unreachable")));
    }
    void rebuildFails() {
        runtimeSetup_->failVenv(
            std::make_exception_ptr(setup::PythonSetupError::installFailed("pip exploded")));
    }
    // The interpreter the environment is built with.
    fs::path standaloneInterpreter() {
        return home_.writeFile(".orvalen/assets/runtime/python-standalone/python/bin/python3", "#!/bin/sh\n");
    }
    // A managed environment left by an earlier build.
    fs::path managedEnvironment() { return home_.writeFile(".orvalen/venv/bin/python3", "#!/bin/sh\n"); }
    void repairPython() { surfaces_.menuBar->onRepairPython(); }
    bool repairLogged(const std::string& line) { return contains(recorderLines(), line); }
    // The Python status words the menu was given, in order.
    std::vector<std::string> pythonStatuses() const { return journalEntries("MB setPythonStatus "); }
};

TEST_F(RecorderRepairTest, WhileTheAssetTaskRunsARepairIsRefusedAndThePythonStatusStays) {
    const fs::path venv = managedEnvironment();
    standaloneInterpreter();
    launchAndStartUp();
    ASSERT_TRUE(delegate().isInstallingPython()) << "the asset task waits for its assets, holding the lock";
    journal_.clear();

    repairPython();
    settle();
    EXPECT_TRUE(repairLogged("[orvalen-recorder] Cannot repair: runtime set-up is still running"));
    EXPECT_TRUE(pythonStatuses().empty());
    EXPECT_TRUE(journal_.empty()) << ::testing::PrintToString(journal_);
    EXPECT_EQ(runtimeSetup_->calls, std::vector<std::string>{"ensureAssets (lock held)"});
    EXPECT_TRUE(fs::exists(venv)) << "the environment is not removed under the asset task";

    // Once the asset task has ended, the same request repairs.
    assetTaskFails();
    rebuildFails();
    assetsFail();
    repairPython();
    pumpUntil([&] { return repairLogged(kAssetsUnreachable); });
    EXPECT_FALSE(fs::exists(venv));
}

TEST_F(RecorderRepairTest, WithoutAnyPythonTheRepairStopsSaysWhyAndKeepsTheEnvironment) {
    const fs::path venv = managedEnvironment();
    launchAndStartUp();
    assetTaskFails();
    journal_.clear();

    repairPython();
    pumpUntil([&] { return pythonStatuses().size() == 2; });
    settle();
    const std::string notFound = setup::PythonSetupError::pythonNotFound().what();
    EXPECT_EQ(journal_, (std::vector<std::string>{
                            "MB setPythonStatus repairing...", "VM setPythonStatus repairing...",
                            "MB setSetupProgress Repairing Python environment...",
                            "VM setSetupProgress Repairing Python environment...", "MB setSetupProgress ",
                            "VM setSetupProgress ", "MB setPythonStatus error", "VM setPythonStatus error",
                            "VM setPythonRepairFailed " + notFound}));
    EXPECT_TRUE(repairLogged("[orvalen-recorder] Cannot repair: " + notFound));
    EXPECT_TRUE(fs::exists(venv));
    EXPECT_EQ(runtimeSetup_->calls, std::vector<std::string>{"ensureAssets (lock held)"});
    EXPECT_EQ(delegate().bootstrapOutcome(), OrvalenRecorderDelegate::BootstrapOutcome::failed);
    EXPECT_TRUE(delegate().isAnalysisDegraded());
}

TEST_F(RecorderRepairTest, TheComputersOwnPythonLetsTheRepairRebuildWithoutTheStandaloneInterpreter) {
    // Debian's layout in the test's home: python3 -> python3.11 with python3-venv's ensurepip.
    const fs::path python3 = home_.writeFile("usr/bin/python3.11", "#!/bin/sh\n");
    fs::permissions(python3, fs::perms::owner_all);
    fs::create_symlink("python3.11", home_.path() / "usr" / "bin" / "python3");
    home_.writeFile("usr/lib/python3.11/ensurepip/__init__.py", "");
    const fs::path venv = managedEnvironment();
    launchAndStartUp();
    assetTaskFails();
    runtimeSetup_->systemPythonFolders = {home_.path() / "usr" / "bin"};

    repairPython();
    pumpUntil([&] { return runtimeSetup_->calls.size() == 2; });
    EXPECT_TRUE(repairLogged("[orvalen-recorder] Compatible Python found: " +
                             (home_.path() / "usr" / "bin" / "python3").string() + " \u2014 safe to repair"));
    EXPECT_EQ(runtimeSetup_->calls.back(), "ensureVenv (lock held)");
    EXPECT_FALSE(fs::exists(venv));
    rebuildFails();
    assetsFail();
    pumpUntil([&] { return repairLogged(kAssetsUnreachable); });
}

TEST_F(RecorderRepairTest, AFailedRebuildStillResolvesTheAssetsAndOneRepairRunsAtATime) {
    const fs::path venv = managedEnvironment();
    const fs::path interpreter = standaloneInterpreter();
    launchAndStartUp();
    assetTaskFails();
    journal_.clear();

    repairPython();
    pumpUntil([&] { return runtimeSetup_->calls.size() == 2; });
    EXPECT_EQ(runtimeSetup_->calls.back(), "ensureVenv (lock held)");
    EXPECT_FALSE(fs::exists(venv)) << "the old environment is removed before the rebuild";
    repairPython();  // while the first waits for its rebuild: nothing happens
    settle();
    const std::string found =
        "[orvalen-recorder] Compatible Python found: " + interpreter.string() + " \u2014 safe to repair";
    EXPECT_EQ(countOf(recorderLines(), found), 1u);

    rebuildFails();
    pumpUntil([&] { return runtimeSetup_->calls.size() == 3; });
    EXPECT_EQ(runtimeSetup_->calls.back(), "ensureAssets (lock held)") << "no assets known: fetched again";
    assetsFail();
    pumpUntil([&] { return repairLogged(kAssetsUnreachable); });
    settle();
    EXPECT_TRUE(containsInOrder(
        recorderLines(),
        {found, "[orvalen-recorder] Python repair failed: Failed to install ML packages: pip exploded"}));
    EXPECT_EQ(pythonStatuses(), (std::vector<std::string>{"repairing...", "error"}));
    EXPECT_EQ(delegate().bootstrapOutcome(), OrvalenRecorderDelegate::BootstrapOutcome::failed);
    EXPECT_EQ(delegate().components().inferenceQueue(), nullptr);

    // The repair has ended: the next request repairs again.
    rebuildFails();
    assetsFail();
    repairPython();
    pumpUntil([&] { return countOf(recorderLines(), kAssetsUnreachable) == 2; });
    settle();
    EXPECT_EQ(countOf(recorderLines(), found), 2u);
}

TEST_F(RecorderRepairTest, ASuccessfulRebuildResolvesTheMissingAssetsAndTriesToStartAnalysis) {
    standaloneInterpreter();
    launchAndStartUp();
    assetTaskFails();
    runtimeSetup_->progressTexts = {"Fetching gliner-ner..."};
    const fs::path gliner =
        home_.writeFile(".orvalen/assets/models/gliner-ner/config.json", "{}").parent_path();
    const fs::path python = home_.orvalenFolder() / "venv" / "bin" / "python3";
    runtimeSetup_->answerVenv(python);
    runtimeSetup_->answerAssets({{"gliner-ner", gliner}});
    journal_.clear();
    log_.clear();

    repairPython();
    pumpUntil([&] {
        return repairLogged("[orvalen-recorder] \u274C ERROR: No local VLM model available. Inference will "
                            "not start.");
    });
    settle();
    EXPECT_TRUE(containsInOrder(
        recorderLines(),
        {"[orvalen-recorder] Python repair succeeded: " + python.string(),
         "[orvalen-recorder] Repair: GLiNER model resolved: " + gliner.string()}))
        << ::testing::PrintToString(recorderLines());
    EXPECT_EQ(delegate().bootstrapOutcome(), OrvalenRecorderDelegate::BootstrapOutcome::success);
    // The progress texts reach the menu; the Python status is the repair's own.
    EXPECT_EQ(countOf(journal_, "MB setSetupProgress Fetching gliner-ner..."), 2u);
    EXPECT_EQ(pythonStatuses(), (std::vector<std::string>{"repairing...", "ready"}));
    EXPECT_TRUE(menuStatuses().empty()) << "the status already says that analysis is unavailable";
}

TEST_F(RecorderDelegateTest, TheQueryToolRepairReportsItsOutcomeInTheConsole) {
    const fs::path pathFolder = home_.path() / "bin";
    const fs::path localCopy = home_.orvalenFolder() / "bin" / "orvalen-query";
    const std::string noTool = "orvalen-query binary not found in app bundle or ORVALEN_CLI_PATH";
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string line;
        std::string feedback;
    } cases[] = {
        {"linked into the PATH folder", [&] { fs::create_directories(pathFolder); },
         "[orvalen-recorder] CLI repair succeeded: " + (pathFolder / "orvalen-query").string(),
         "VM finishCLIRepairSuccess CLI repaired and linked at " + (pathFolder / "orvalen-query").string() +
             ". | <none>"},
        // A missing folder in the home is made; a file where it belongs cannot be, nor linked into.
        {"the PATH folder cannot take the link", [&] { home_.writeFile("bin", "not a folder"); },
         "[orvalen-recorder] CLI repair partially succeeded: recopied locally to " + localCopy.string() +
             "; PATH still needs sudo",
         "VM finishCLIRepairSuccess CLI was recopied locally to " + localCopy.string() +
             ". PATH setup still needs the sudo one-liner below. | " +
             setup::CLIInstaller::sudoOneLiner(pathFolder, localCopy)},
        {"no query tool beside the recorder", [&] { executable_ = home_.path() / "elsewhere" / "orvalen"; },
         "[orvalen-recorder] CLI repair failed: " + noTool,
         "VM finishCLIRepairFailure CLI repair failed: " + noTool},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        launchAndStartUp();
        journal_.clear();
        log_.clear();

        surfaces_.viewModel->onRepairCLI();
        pumpUntil([&] { return contains(recorderLines(), c.line); });
        settle();
        // The sync status shown stays the start-up's.
        EXPECT_EQ(journal_,
                  (std::vector<std::string>{"VM startCLIRepair", "VM refreshRecommendedSetup", c.feedback}));

        resetDelegate();
        fs::remove_all(pathFolder);
        executable_ = executablePath();
    }
}

TEST_F(RecorderDelegateTest, ARecheckWithoutScreenCaptureAccessOnlySaysItIsStillMissing) {
    permission_.granted = false;
    launchAndStartUp();
    ASSERT_EQ(menuStatuses().back(), "permissionNeeded");
    journal_.clear();
    log_.clear();

    surfaces_.viewModel->onCheckPermissionAndContinue();
    settle();
    EXPECT_EQ(journal_, (std::vector<std::string>{
                            "PERM preflight denied",
                            "VM setOnboardingSetupRequired Screen capture access is still missing."}));
    EXPECT_EQ(recorderLines(),
              std::vector<std::string>{
                  "[orvalen-recorder] Permission recheck: screen capture access still not granted"});
    EXPECT_EQ(delegate().components().captureStore(), nullptr);
}

TEST_F(RecorderDelegateTest, AGrantInTheDesktopsOwnDialogContinuesTheStartUpAsARecheckWould) {
    permission_.granted = false;
    launchAndStartUp();
    ASSERT_EQ(menuStatuses().back(), "permissionNeeded");
    ASSERT_TRUE(permission_.onGranted) << "the start-up listens for the dialog's answer";
    journal_.clear();

    // The person allows capture in the portal's dialog: no click in the Trust Console needed.
    permission_.granted = true;
    permission_.onGranted();
    pumpUntil([&] { return contains(recorderLines(), kRunningLine); });
    settle();
    EXPECT_TRUE(containsInOrder(journal_, {"PERM preflight granted", "VM setPermissionGranted"}));
    EXPECT_TRUE(contains(
        recorderLines(), "[orvalen-recorder] Permission recheck: screen capture access granted \u2014 starting pipeline"));
    EXPECT_EQ(delegate().components().captures().size(), 1u);
}

TEST_F(RecorderDelegateTest, TheFirstRunPagesAskButtonRequestsAccessAgain) {
    permission_.granted = false;
    launchAndStartUp();
    journal_.clear();
    // On Wayland the request shows the portal's dialog again; on X11 it does nothing, and a check
    // looks again (a Wayland dialog that is up answers no at once).
    surfaces_.viewModel->onOpenSystemSettings();
    settle();
    EXPECT_EQ(journal_, (std::vector<std::string>{"PERM request", "PERM preflight denied"}));
}

TEST_F(RecorderDelegateTest, AGrantedRecheckStopsTheOldPipelineBeforeItClosesTheStoreItReplaces) {
    permission_.granted = false;
    launchAndStartUp();
    permission_.granted = true;
    journal_.clear();

    // Access has come since the start-up: the recheck opens the store and starts capturing.
    surfaces_.viewModel->onCheckPermissionAndContinue();
    pumpUntil([&] { return contains(recorderLines(), kRunningLine); });
    settle();
    EXPECT_TRUE(containsInOrder(journal_, {"PERM preflight granted", "VM setPermissionGranted",
                                           "VM setOnboardingWarmingUp Starting capture and analysis\u2026",
                                           "MB setOnboardingMenuState warmingUp",
                                           "MB setSetupProgress Starting capture..."}));
    const std::string opening =
        "[orvalen-recorder] Opening database at " + (home_.orvalenFolder() / "orvalen.db").string();
    const std::string found = "[orvalen-recorder] Found 1 display(s). Starting capture for ALL.";
    EXPECT_TRUE(containsInOrder(
        recorderLines(),
        {"[orvalen-recorder] Permission recheck: screen capture access granted \u2014 starting pipeline",
         opening, "[orvalen-recorder] Database ready", found, kRunningLine}));
    EXPECT_EQ(delegate().components().captures().size(), 1u);
    EXPECT_EQ(menuStatuses().back(), kDegradedStatus) << "no longer waiting for access";
    store::FrameStore* firstStore = delegate().components().captureStore();
    ASSERT_NE(firstStore, nullptr);

    // Again: the running captures stop before the store they write to is closed and replaced.
    log_.clear();
    surfaces_.viewModel->onCheckPermissionAndContinue();
    pumpUntil([&] { return contains(recorderLines(), kRunningLine); });
    settle();
    EXPECT_TRUE(containsInOrder(
        log_.messages(), {"[StreamCapture] Stopped.", opening, "[orvalen-recorder] Database ready", found}))
        << ::testing::PrintToString(log_.messages());
    EXPECT_NE(delegate().components().captureStore(), firstStore);
    EXPECT_THROW(firstStore->pendingFrameCount(), store::FrameStoreError) << "the replaced store is closed";
    EXPECT_EQ(delegate().components().captures().size(), 1u);
    EXPECT_GE(delegate().components().captureStore()->pendingFrameCount(), 0);
}

TEST_F(RecorderDelegateTest, AGrantedRecheckOverAnOldSchemaShowsTheErrorAndStartsNothing) {
    permission_.granted = false;
    launchAndStartUp();
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open((home_.orvalenFolder() / "orvalen.db").c_str(), &database), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database, "PRAGMA user_version = 6", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(database);
    permission_.granted = true;

    surfaces_.viewModel->onCheckPermissionAndContinue();
    pumpUntil([&] { return contains(recorderLines(), "[orvalen-recorder] ERROR: Schema mismatch (version 6, "
                                                     "expected 24)"); });
    settle();
    EXPECT_EQ(menuStatuses().back(), "error(Database schema error)");
    EXPECT_EQ(delegate().components().captureStore(), nullptr);
    EXPECT_TRUE(delegate().components().captures().empty());
    EXPECT_FALSE(contains(recorderLines(), kRunningLine));
}

}  // namespace
}  // namespace orvalen::app
