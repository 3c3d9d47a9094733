// RecorderStartUpTests.cpp: the start-up sequence as a part of its own (LifecyclePartFixture.h):
// the real instance lock, data folders, query-tool installer and migrations in a temporary home,
// the screen-capture permission as the test answers it, and what the sequence hands on (the asset
// task, the capture's frame store, the pipeline, the recheck) recorded in the journal. No screen:
// the delegate's tests run the same sequence into a real pipeline.
#include <App/StartUp/RecorderStartUp.h>

#include "LifecyclePartFixture.h"

#include <Foundation/ProcessSpawner.posix.adapter.h>
#include <OrvalenFoundation/ResourceFolder.h>
#include <OrvalenTestSupport/QueryRows.h>
#include <OrvalenTestSupport/ReadOnlyFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvalen::app {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::containsInOrder;
using testing::Journal;
using ViewModel = console::ConsoleViewModelPort;

class RecordingStartUpHandOffs final : public StartUpHandOffs {
public:
    explicit RecordingStartUpHandOffs(Journal& journal) : journal_(journal) {}
    void startAssetTask() override { journal_.push_back("HO startAssetTask"); }
    bool openCaptureStore() override {
        journal_.push_back("HO openCaptureStore");
        return storeOpens;
    }
    asio::awaitable<void> startPipeline() override {
        journal_.push_back("HO startPipeline");
        co_return;
    }
    void recheckAccess() override { journal_.push_back("HO recheckAccess"); }

    bool storeOpens = true;

private:
    Journal& journal_;
};

class RecorderStartUpTest : public testing::LifecyclePartTest {
protected:
    RecorderStartUp& startUp() {
        if (!startUp_) {
            startUp_ = std::make_unique<RecorderStartUp>(
                RecorderStartUp::Places{home_.orvalenFolder(), executablePath(), components_.databasePath()},
                RecorderStartUp::Machine{mainActor_, components_.mainExecutor(), components_.executor(),
                                         *clock_, application_, permission_, posixProcessSpawner(),
                                         [this] { journal_.push_back("LE install"); }},
                surfaces_, accessWatch_, handOffs_);
        }
        return *startUp_;
    }
    void runStartUp() {
        startUp().start();
        EXPECT_FALSE(startUp().hasFinished()) << "the sequence runs after start() returns";
        pumpUntil([&] { return startUp().hasFinished(); });
    }
    // A new start-up, as the next launch of the recorder makes it.
    void forgetStartUp() { startUp_.reset(); }

    testing::FakeApplication application_;
    testing::FakeScreenCapturePermission permission_{journal_};
    RecordingStartUpHandOffs handOffs_{journal_};
    AccessAnswerWatch accessWatch_{permission_, mirror_, components_.mainExecutor(), *clock_};
    std::unique_ptr<RecorderStartUp> startUp_;  // last: goes first
};

TEST_F(RecorderStartUpTest,
       WithScreenCaptureItMigratesStartsTheAssetTaskThenOpensTheStoreAndStartsThePipeline) {
    const Journal before = {"PM start 2.000000",
                            "VM setCLISyncStatus",
                            "MB setCLISyncStatus",
                            "LE install",
                            "MB progress Running database migrations...",
                            "MB progress Checking runtime assets...",
                            "HO startAssetTask",
                            "PERM preflight granted"};
    const Journal warmUp = {"VM setOnboardingWarmingUp Starting capture and analysis…",
                            "MB setOnboardingMenuState warmingUp"};
    const Journal capture = {"MB progress Starting capture...", "HO openCaptureStore"};
    const auto joined = [](std::vector<Journal> parts) {
        Journal all;
        for (const Journal& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    const struct {
        const char* name;
        ViewModel::OnboardingOutcome outcome;
        bool storeOpens;
        Journal expected;
    } cases[] = {
        {"onboarding open", ViewModel::OnboardingOutcome::notCompleted, true,
         joined({before, warmUp, capture, {"HO startPipeline"}})},
        {"onboarding activated", ViewModel::OnboardingOutcome::activated, true,
         joined({before, capture, {"HO startPipeline"}})},
        {"onboarding dismissed", ViewModel::OnboardingOutcome::dismissed, true,
         joined({before, capture, {"HO startPipeline"}})},
        {"the frame store does not open: no pipeline", ViewModel::OnboardingOutcome::activated, false,
         joined({before, capture})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetStartUp();
        fs::remove_all(home_.orvalenFolder());
        journal_.clear();
        log_.clear();
        viewModel_.outcome = c.outcome;
        handOffs_.storeOpens = c.storeOpens;
        runStartUp();
        EXPECT_EQ(journal_, c.expected);
        EXPECT_EQ(recorderLines(),
                  (std::vector<std::string>{"[orvalen-recorder] Applied 7 migration(s). Schema version: 24",
                                            "[orvalen-recorder] Screen capture access: granted"}));
        EXPECT_EQ(::orvalen::testing::queryRows(components_.databasePath(), "PRAGMA user_version"),
                  std::vector<std::string>{"24"});
        EXPECT_EQ(mirror_.facts().access, status::RecorderFacts::Access::granted);
        EXPECT_EQ(mirror_.state().capture, status::RecorderState::Capture::starting)
            << "the pipeline start says what is recorded";
        EXPECT_EQ(application_.terminateRequests, 0);
    }
}

TEST_F(RecorderStartUpTest, WithoutScreenCaptureItAsksForItAndAGrantInTheDesktopsDialogLeadsToTheRecheck) {
    permission_.granted = false;
    runStartUp();
    EXPECT_TRUE(containsInOrder(
        journal_, {"HO startAssetTask", "PERM preflight denied", "PERM reset", "PERM request",
                   "MB setStatus permissionNeeded", "VM setOnboardingSetupRequired accessMissing",
                   "MB setOnboardingMenuState setupRequired", "WC open"}))
        << ::testing::PrintToString(journal_);
    EXPECT_FALSE(mirror_.state().accessGranted);
    EXPECT_FALSE(contains(journal_, "HO openCaptureStore"));
    EXPECT_TRUE(
        contains(recorderLines(), "[orvalen-recorder] Screen capture access not granted. Asking for it..."));
    EXPECT_EQ(mirror_.state().reason(), status::NotRecordingReason::noAccess);

    // The desktop's own dialog grants access on its own thread's behalf: the recheck follows on the
    // main actor, not within the dialog's call.
    ASSERT_TRUE(permission_.onGranted);
    journal_.clear();
    permission_.onGranted();
    EXPECT_TRUE(journal_.empty());
    mainActor_.runPending();
    EXPECT_EQ(journal_, Journal{"HO recheckAccess"});
}

TEST_F(RecorderStartUpTest, TheWindowOpensAtTheStartWithoutATrayOrForAFirstRun) {
    const struct {
        const char* name;
        bool tray;
        bool firstRun;
        bool opens;
    } cases[] = {
        {"a tray, onboarding done", true, false, false},
        {"no tray", false, false, true},
        {"a first run", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetStartUp();
        journal_.clear();
        tray_.trayIcon = c.tray;
        viewModel_.showsOnboardingShell = c.firstRun;
        runStartUp();
        EXPECT_EQ(contains(journal_, "WC open"), c.opens);
        // Once the lock is held: the status export comes first.
        if (c.opens) {
            EXPECT_TRUE(containsInOrder(journal_, {"PM start 2.000000", "WC open", "VM setCLISyncStatus"}));
        }
        // Said by the recorder that runs, once it knows it is the one: not by a launch that hands over.
        const std::vector<std::string> said = log_.messagesStartingWith(
            "[MenuBarController] No system tray \u2014 menu unavailable; opening the "
            "Trust Console");
        EXPECT_EQ(said.size(), c.tray ? 0u : 1u);
        log_.clear();
    }
}

TEST_F(RecorderStartUpTest, FoldersArePrivateAndTheQueryToolIsInstalledInTheHome) {
    fs::create_directories(home_.path() / "bin");  // the PATH folder
    runStartUp();
    for (const char* folder : {"frames", "logs", "artifacts", "scripts"}) {
        EXPECT_TRUE(fs::is_directory(home_.orvalenFolder() / folder)) << folder;
    }
    EXPECT_EQ(fs::status(home_.orvalenFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(home_.orvalenFolder() / "recorder.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::exists(home_.orvalenFolder() / "bin" / "orvalen-query"));
    EXPECT_TRUE(fs::is_symlink(home_.path() / "bin" / "orvalen-query")) << "linked into the PATH folder";
}

TEST_F(RecorderStartUpTest, ASecondRecorderLeavesBeforeMakingAnything) {
    const RecorderInstanceLock first(home_.orvalenFolder());
    ASSERT_EQ(first.outcome(), RecorderInstanceLock::Outcome::acquired);
    tray_.trayIcon = false;  // it would open the window, were it the recorder that runs
    runStartUp();
    EXPECT_TRUE(log_.messagesStartingWith("[MenuBarController]").empty());
    EXPECT_EQ(application_.terminateRequests, 1);
    EXPECT_EQ(recorderLines().back(), "[orvalen-recorder] Another instance is already running. Exiting.");
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(home_.orvalenFolder())) {
        made.push_back(entry.path().filename().string());
    }
    // The log writer may have made its folder; nothing of the start-up's is there.
    made.erase(std::remove(made.begin(), made.end(), "logs"), made.end());
    EXPECT_EQ(made, std::vector<std::string>{"recorder.lock"});
    EXPECT_TRUE(journal_.empty()) << "nothing is shown, the status export is the running recorder's: "
                                  << ::testing::PrintToString(journal_);
}

// A data folder that refuses writes (a read-only disk; a folder of another user's) keeps nothing:
// the recorder says so once, naming the folder and the cause, and quits before anything starts.
TEST_F(RecorderStartUpTest, ADataFolderThatCannotBeWrittenIsSaidOnceAndTheRecorderQuits) {
    fs::create_directories(home_.orvalenFolder());
    const ::orvalen::testing::ReadOnlyFolder readOnly(home_.orvalenFolder());
    const std::string folder = home_.orvalenFolder().string();
    const std::string why = std::strerror(readOnly.refusal());
    runStartUp();
    EXPECT_EQ(application_.notices,
              std::vector<std::string>{
                  "Orvalen cannot start\nOrvalen cannot write to its data folder, " + folder + ": " + why +
                  ".\nIt keeps your recordings, settings and logs there. Make the folder "
                  "writable (or its disk mounted for writing), then start Orvalen again."});
    EXPECT_EQ(recorderLines(),
              std::vector<std::string>{
                  "[orvalen-recorder] ERROR: Cannot write to the data folder " + folder + " (" + why +
                  "). Orvalen keeps its recordings, settings and logs there; make the folder "
                  "writable, then start Orvalen again. Quitting."});
    EXPECT_FALSE(contains(journal_, "PM start 2.000000")) << "no status export";
    EXPECT_FALSE(contains(journal_, "HO startAssetTask"));
    EXPECT_EQ(mirror_.state().capture, status::RecorderState::Capture::stopped);
    EXPECT_EQ(mirror_.state().problem, "Cannot write to the data folder (" + why + ")");
}

TEST_F(RecorderStartUpTest, AMigrationThatFailsStopsTheStartUpWithAnErrorStatus) {
    home_.writeFile(".orvalen/orvalen.db", std::string(4096, 'x'));
    runStartUp();
    // The cause is said with it.
    const std::string stopped =
        "Database migration failed: MigrationRunner: connection failed \u2014 file is not a database";
    EXPECT_TRUE(containsInOrder(journal_, {"MB setStatus error(" + stopped + ")"}))
        << ::testing::PrintToString(journal_);
    const auto lines = recorderLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("[orvalen-recorder] Migration error: ", 0) == 0;
    })) << ::testing::PrintToString(lines);
    EXPECT_FALSE(contains(journal_, "HO startAssetTask"));
    EXPECT_FALSE(contains(journal_, "PERM preflight granted"));
    EXPECT_EQ(mirror_.state().capture, status::RecorderState::Capture::stopped);
    EXPECT_EQ(application_.terminateRequests, 0) << "the recorder keeps running with its error";
}

TEST_F(RecorderStartUpTest, TheNextStartFindsTheDatabaseUpToDate) {
    runStartUp();
    forgetStartUp();  // the instance lock goes with it
    log_.clear();
    runStartUp();
    EXPECT_TRUE(contains(recorderLines(), "[orvalen-recorder] Database up to date (version 24)"))
        << ::testing::PrintToString(recorderLines());
}

}  // namespace
}  // namespace orvalen::app
