// RecorderRepairsTests.cpp: the Python repair and the query tool's repair as a part of their own
// (LifecyclePartFixture.h). The Python repair works on the temporary home's real runtime files (the
// standalone interpreter it looks for, the managed environment it removes) while the runtime set-up
// it rebuilds with answers as the test says, with the real asset lock and the real analysis start
// over the stores the pipeline would have opened; the query tool's repair runs the real installer
// into the home. No screen, no bridge.
#include <App/AnalysisStart/RecorderRepairs.h>

#include "LifecyclePartFixture.h"

#include <OrvalenFoundation/ResourceFolder.h>
#include <Setup/CLIInstaller.h>
#include <Setup/PythonSetupError.h>
#include <Status/Tests/RecordingFacts.h>
#include <Store/MigrationRunner.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::containsInOrder;
using testing::countOf;
using testing::Journal;
using RuntimeOutcome = AnalysisStart::BootstrapOutcome;

const std::string kAssetsUnreachable =
    "[orvalen-recorder] Repair: asset re-resolution failed: the asset host is unreachable";

class RecorderRepairTest : public testing::LifecyclePartTest {
protected:
    // Where a failed asset task leaves the recorder: it records, and analysis is unavailable until
    // a repair; the pipeline has opened its stores.
    RecorderRepairTest() {
        store::MigrationRunner::run(components_.databasePath().string(),
                                    *store::MigrationRunner::resolveMigrationsDir());
        components_.openObservationStore();
        components_.openAnalyzerFrameStore();
        mirror_.update([](status::RecorderFacts& facts) {
            facts = status::testing::recordingFacts();
            facts.runtime = status::RecorderFacts::Runtime::failed;
            facts.analysisStarted = facts.bridgeReady = false;
            facts.captureOnly = true;
        });
        journal_.clear();
        log_.clear();
    }

    RecorderRepairs& repairs() {
        if (!repairs_) {
            repairs_ = std::make_unique<RecorderRepairs>(
                components_, runtimeSetup_, models_, surfaces_, analysisStart_, [this] { return settingUp_; },
                executable_);
        }
        return *repairs_;
    }
    void assetsFail() {
        runtimeSetup_.failAssets(
            std::make_exception_ptr(std::runtime_error("the asset host is unreachable")));
    }
    void rebuildFails() {
        runtimeSetup_.failVenv(
            std::make_exception_ptr(setup::PythonSetupError::installFailed("pip exploded")));
    }
    // The interpreter the environment is built with.
    fs::path standaloneInterpreter() {
        return home_.writeFile(".orvalen/assets/runtime/python-standalone/python/bin/python3", "#!/bin/sh\n");
    }
    // A managed environment left by an earlier build.
    fs::path managedEnvironment() { return home_.writeFile(".orvalen/venv/bin/python3", "#!/bin/sh\n"); }
    // As the menu and the console ask for it.
    void repairPython() {
        asio::co_spawn(components_.mainExecutor(), repairs().repairPythonEnvironment(),
                       LogUncaught{"[orvalen-recorder]"});
        mainActor_.runPending();
    }
    bool repairLogged(const std::string& line) { return contains(recorderLines(), line); }
    // The tray's Python rows since the start-up's outcome (a failed one: "Python: error"), in
    // order, each once.
    std::vector<std::string> pythonRows() const {
        return {tray_.pythonRows.begin() + 1, tray_.pythonRows.end()};
    }

    testing::FakeRuntimeSetup runtimeSetup_;
    RuntimeModels models_;
    bool settingUp_ = false;  // the start-up's asset task runs
    AnalysisStart analysisStart_{
        components_, surfaces_, models_, {[this] { return settingUp_; }, [] { return false; }}};
    fs::path executable_ = executablePath();
    std::unique_ptr<RecorderRepairs> repairs_;  // last: goes first
};

TEST_F(RecorderRepairTest, WhileTheAssetTaskRunsARepairIsRefusedAndThePythonStatusStays) {
    const fs::path venv = managedEnvironment();
    standaloneInterpreter();
    // The asset task waits for its assets, holding the lock.
    settingUp_ = true;
    std::optional<setup::AssetLock::Hold> assetTask = components_.assetLock().tryAcquire();
    ASSERT_TRUE(assetTask);

    repairPython();
    settle();
    EXPECT_TRUE(repairLogged("[orvalen-recorder] Cannot repair: runtime set-up is still running"));
    EXPECT_TRUE(journal_.empty()) << ::testing::PrintToString(journal_);
    EXPECT_TRUE(runtimeSetup_.calls.empty());
    EXPECT_TRUE(fs::exists(venv)) << "the environment is not removed under the asset task";
    EXPECT_FALSE(repairs().isRepairingPython());

    // Once the asset task has ended, the same request repairs.
    settingUp_ = false;
    assetTask.reset();
    rebuildFails();
    assetsFail();
    repairPython();
    pumpUntil([&] { return repairLogged(kAssetsUnreachable); });
    EXPECT_FALSE(fs::exists(venv));
}

TEST_F(RecorderRepairTest, WithoutAnyPythonTheRepairStopsSaysWhyAndKeepsTheEnvironment) {
    const fs::path venv = managedEnvironment();
    repairPython();
    const std::string notFound = setup::PythonSetupError::pythonNotFound().what();
    pumpUntil([&] { return repairLogged("[orvalen-recorder] Cannot repair: " + notFound); });
    settle();
    EXPECT_EQ(journal_, (Journal{"MB progress Repairing the Python environment",
                                 "MB progress Repairing Python environment...",
                                 "MB progress Repairing the Python environment", "MB progress "}));
    EXPECT_EQ(pythonRows(),
              (std::vector<std::string>{"Python: error", "Python: repairing...", "Python: error"}));
    EXPECT_TRUE(fs::exists(venv));
    EXPECT_TRUE(runtimeSetup_.calls.empty());
    EXPECT_EQ(analysisStart_.bootstrapOutcome(), RuntimeOutcome::failed);
    EXPECT_TRUE(analysisStart_.isDegraded());
    EXPECT_FALSE(repairs().isRepairingPython());
    EXPECT_FALSE(mirror_.facts().repairingPython);
    EXPECT_TRUE(mirror_.facts().pythonRepairFailed);
    EXPECT_TRUE(mirror_.state().repairHelps) << "every surface offers the repair again";
}

TEST_F(RecorderRepairTest, TheComputersOwnPythonLetsTheRepairRebuildWithoutTheStandaloneInterpreter) {
    // Debian's layout in the test's home: python3 -> python3.11 with python3-venv's ensurepip.
    const fs::path python3 = home_.writeFile("usr/bin/python3.11", "#!/bin/sh\n");
    fs::permissions(python3, fs::perms::owner_all);
    fs::create_symlink("python3.11", home_.path() / "usr" / "bin" / "python3");
    home_.writeFile("usr/lib/python3.11/ensurepip/__init__.py", "");
    const fs::path venv = managedEnvironment();
    runtimeSetup_.systemPythonFolders = {home_.path() / "usr" / "bin"};

    repairPython();
    pumpUntil([&] { return runtimeSetup_.calls.size() == 1; });
    EXPECT_TRUE(repairLogged("[orvalen-recorder] Compatible Python found: " +
                             (home_.path() / "usr" / "bin" / "python3").string() + " \u2014 safe to repair"));
    EXPECT_EQ(runtimeSetup_.calls.back(), "ensureVenv (lock held)");
    EXPECT_FALSE(fs::exists(venv));
    rebuildFails();
    assetsFail();
    pumpUntil([&] { return repairLogged(kAssetsUnreachable); });
}

TEST_F(RecorderRepairTest, AFailedRebuildStillResolvesTheAssetsAndOneRepairRunsAtATime) {
    const fs::path venv = managedEnvironment();
    const fs::path interpreter = standaloneInterpreter();

    repairPython();
    pumpUntil([&] { return runtimeSetup_.calls.size() == 1; });
    EXPECT_EQ(runtimeSetup_.calls.back(), "ensureVenv (lock held)");
    EXPECT_FALSE(fs::exists(venv)) << "the old environment is removed before the rebuild";
    EXPECT_TRUE(repairs().isRepairingPython());
    EXPECT_EQ(mirror_.state().analysis, status::RecorderState::Analysis::preparing)
        << "every surface says so";
    repairPython();  // while the first waits for its rebuild: nothing happens
    settle();
    const std::string found =
        "[orvalen-recorder] Compatible Python found: " + interpreter.string() + " \u2014 safe to repair";
    EXPECT_EQ(countOf(recorderLines(), found), 1u);

    rebuildFails();
    pumpUntil([&] { return runtimeSetup_.calls.size() == 2; });
    EXPECT_EQ(runtimeSetup_.calls.back(), "ensureAssets (lock held)") << "no assets known: fetched again";
    assetsFail();
    pumpUntil([&] { return repairLogged(kAssetsUnreachable); });
    settle();
    EXPECT_TRUE(containsInOrder(
        recorderLines(),
        {found, "[orvalen-recorder] Python repair failed: Failed to install ML packages: pip exploded"}));
    EXPECT_EQ(pythonRows(),
              (std::vector<std::string>{"Python: error", "Python: repairing...", "Python: error"}));
    EXPECT_EQ(analysisStart_.bootstrapOutcome(), RuntimeOutcome::failed);
    EXPECT_EQ(components_.inferenceQueue(), nullptr);
    EXPECT_FALSE(components_.assetLock().isHeld());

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
    runtimeSetup_.progressTexts = {"Fetching gliner-ner..."};
    const fs::path gliner =
        home_.writeFile(".orvalen/assets/models/gliner-ner/config.json", "{}").parent_path();
    const fs::path python = home_.orvalenFolder() / "venv" / "bin" / "python3";
    runtimeSetup_.answerVenv(python);
    runtimeSetup_.answerAssets({{"gliner-ner", gliner}});

    repairPython();
    pumpUntil([&] {
        return repairLogged(
            "[orvalen-recorder] \u274C ERROR: No local VLM model available. Inference will "
            "not start.");
    });
    settle();
    EXPECT_TRUE(containsInOrder(recorderLines(),
                                {"[orvalen-recorder] Python repair succeeded: " + python.string(),
                                 "[orvalen-recorder] Repair: GLiNER model resolved: " + gliner.string()}))
        << ::testing::PrintToString(recorderLines());
    EXPECT_EQ(analysisStart_.bootstrapOutcome(), RuntimeOutcome::success);
    EXPECT_EQ(models_.glinerModel(), gliner.string());
    // The progress texts reach the menu; the Python row is the repair's own.
    EXPECT_EQ(countOf(journal_, "MB progress Fetching gliner-ner..."), 2u);
    EXPECT_EQ(pythonRows(),
              (std::vector<std::string>{"Python: error", "Python: repairing...", "Python: ready"}))
        << "repaired, with no model that fits";
    EXPECT_TRUE(menuStatuses().empty()) << "the status already says that analysis is unavailable";
}

TEST_F(RecorderRepairTest, TheQueryToolRepairReportsItsOutcomeInTheConsole) {
    const fs::path pathFolder = home_.path() / "bin";
    const fs::path localCopy = home_.orvalenFolder() / "bin" / "orvalen-query";
    const std::string noTool = "orvalen-query was found neither beside the recorder nor at ORVALEN_CLI_PATH";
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
        journal_.clear();
        log_.clear();

        repairs().repairCLIInstallation();
        pumpUntil([&] { return contains(recorderLines(), c.line); });
        settle();
        // The sync status shown stays the start-up's.
        EXPECT_EQ(journal_, (Journal{"VM startCLIRepair", "VM refreshRecommendedSetup", c.feedback}));

        repairs_.reset();
        fs::remove_all(pathFolder);
        executable_ = executablePath();
    }
}

}  // namespace
}  // namespace orvalen::app
