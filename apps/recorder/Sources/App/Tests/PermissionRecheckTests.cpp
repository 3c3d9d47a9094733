// PermissionRecheckTests.cpp: the permission recheck and the Ask Again, first as a part of their
// own (LifecyclePartFixture.h: the permission as the test answers it, the pipeline's restart
// recorded), then through the delegate (RecorderDelegateFixture.h), where access that has come
// reopens the real database and captures the Xvfb screen.
#include <App/Captures/PermissionRecheck.h>

#include "LifecyclePartFixture.h"
#include "RecorderDelegateFixture.h"

#include <Store/FrameStore.port.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

namespace orvalen::app {
namespace {

using testing::contains;
using testing::containsInOrder;
using testing::Journal;
using testing::kDegradedStatus;
using testing::RecorderDelegateTest;
using Access = status::RecorderFacts::Access;
using Answer = capture::ScreenCapturePermission::Answer;

const std::string kRunningLine =
    "[orvalen-recorder] Running. High-water=500 Low-water=100 Threshold=4 QueueStreak=10 "
    "ChurnThreshold=20/min ChurnInterval=30.0s ScreenLock=active";

// The pipeline's restart as the recheck asks for it: recorded, and, where the test says, its first
// capture reported as the pipeline start reports it.
class RecordingCaptureRestart final : public CaptureRestart {
public:
    RecordingCaptureRestart(Journal& journal, RecorderStatusMirror& mirror)
        : journal_(journal), mirror_(mirror) {}
    asio::awaitable<void> restartOverNewCaptureStore() override {
        journal_.push_back("HO restartOverNewCaptureStore");
        if (captures) {
            mirror_.update([](status::RecorderFacts& facts) {
                facts.startUpReachedCapture = true;
                facts.captures = 1;
            });
        }
        co_return;
    }
    bool captures = true;

private:
    Journal& journal_;
    RecorderStatusMirror& mirror_;
};

class PermissionRecheckTest : public testing::LifecyclePartTest {
protected:
    // Where the start-up leaves a recorder without access: asking for it, nothing recorded.
    PermissionRecheckTest() {
        permission_.granted = false;
        mirror_.update([](status::RecorderFacts& facts) {
            facts.startUpReachedCapture = true;
            facts.access = Access::missing;
        });
        journal_.clear();
        log_.clear();
    }

    testing::FakeScreenCapturePermission permission_{journal_};
    AccessAnswerWatch accessWatch_{permission_, mirror_, components_.mainExecutor(), *clock_};
    RecordingCaptureRestart restart_{journal_, mirror_};
    PermissionRecheck recheck_{permission_, surfaces_, accessWatch_, mainActor_, components_.mainExecutor(),
                               restart_};
};

TEST_F(PermissionRecheckTest, WithoutAccessTheRecheckOnlySaysItIsStillMissingAndWhatTheDialogSaid) {
    permission_.answerNow = Answer::cancelled;
    recheck_.recheck();
    settle();
    EXPECT_EQ(journal_,
              (Journal{"PERM preflight denied", "VM setOnboardingSetupRequired accessStillMissing"}));
    EXPECT_EQ(recorderLines(),
              std::vector<std::string>{
                  "[orvalen-recorder] Permission recheck: screen capture access still not granted"});
    EXPECT_EQ(mirror_.facts().access, Access::cancelled) << "what the dialog said is noted";
    EXPECT_TRUE(menuStatuses().empty()) << "every surface keeps asking for access";
}

TEST_F(PermissionRecheckTest,
       AccessThatHasComeStartsCaptureWhichIsStartingUntilItRecordsNeverWithoutADisplay) {
    permission_.granted = true;
    recheck_.recheck();
    EXPECT_EQ(journal_, (Journal{"PERM preflight granted", "MB setStatus setup", "VM resetTelemetry",
                                 "VM setOnboardingWarmingUp Starting capture and analysis\u2026",
                                 "MB setOnboardingMenuState warmingUp", "MB progress Starting capture..."}));
    EXPECT_EQ(
        recorderLines(),
        std::vector<std::string>{
            "[orvalen-recorder] Permission recheck: screen capture access granted \u2014 starting pipeline"});
    journal_.clear();
    settle();
    ASSERT_FALSE(journal_.empty());
    EXPECT_EQ(journal_.front(), "HO restartOverNewCaptureStore")
        << "not within the recheck: on the main actor";
    EXPECT_EQ(stateLines(), (std::vector<std::string>{"[RecorderState] starting; analysis being set up",
                                                      "[RecorderState] recording; analysis being set up"}));

    // Again, while recording: capture is not said to start over, the pipeline restarts all the same.
    journal_.clear();
    log_.clear();
    recheck_.recheck();
    settle();
    EXPECT_TRUE(contains(journal_, "HO restartOverNewCaptureStore"));
    EXPECT_TRUE(menuStatuses().empty());
    EXPECT_TRUE(stateLines().empty()) << ::testing::PrintToString(stateLines());
}

// Access granted while a runtime file downloads: the download is what analysis waits for, and every
// surface goes on saying it, with its figures; capture starting is told by the capture's own state.
TEST_F(PermissionRecheckTest, AccessGrantedDuringADownloadLeavesTheDownloadsStepAndFiguresInPlace) {
    const setup::DownloadProgress download{"gliner-ner", 12'000'000, 400'000'000, std::nullopt, std::nullopt};
    mirror_.update([&download](status::RecorderFacts& facts) {
        facts.runtimeProgress = "Downloading gliner-ner...";
        facts.downloadProgress = download;
    });
    journal_.clear();
    permission_.granted = true;
    recheck_.recheck();
    settle();
    for (const std::string& call : journal_) {
        EXPECT_EQ(call.find("MB progress"), std::string::npos) << call;
    }
    EXPECT_EQ(mirror_.facts().runtimeProgress, "Downloading gliner-ner...");
    EXPECT_EQ(mirror_.facts().downloadProgress, download);
    EXPECT_EQ(mirror_.state().analysisDetail, "Downloading gliner-ner...");
    EXPECT_TRUE(contains(journal_, "HO restartOverNewCaptureStore"));
}

TEST_F(PermissionRecheckTest, AskAgainAsksTheDesktopThenChecksOrWatchesItsDialog) {
    // X11, or a portal whose dialog is now up: the request, then the answer is watched.
    permission_.answerNow = Answer::asking;
    recheck_.askAgain();
    settle();
    EXPECT_EQ(journal_, (Journal{"PERM request", "PERM preflight denied"}));
    EXPECT_TRUE(accessWatch_.isWatching());
    EXPECT_TRUE(tray_.recorder->accessAsking);
    accessWatch_.cancel();

    // Access came meanwhile: the check follows on the main actor and capture starts.
    journal_.clear();
    permission_.granted = true;
    recheck_.askAgain();
    EXPECT_EQ(journal_, (Journal{"PERM request", "PERM preflight granted"}));
    settle();
    EXPECT_TRUE(containsInOrder(journal_, {"PERM preflight granted", "HO restartOverNewCaptureStore"}));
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
    EXPECT_TRUE(containsInOrder(journal_, {"PERM preflight granted"}));
    EXPECT_TRUE(contains(
        recorderLines(),
        "[orvalen-recorder] Permission recheck: screen capture access granted \u2014 starting pipeline"));
    EXPECT_EQ(delegate().components().captures().size(), 1u);
    // From missing access to recording through starting, never through a display that is missing.
    const std::vector<std::string> states = log_.messagesStartingWith("[RecorderState]");
    ASSERT_GE(states.size(), 3u) << ::testing::PrintToString(states);
    EXPECT_EQ(std::vector<std::string>(states.end() - 3, states.end()),
              (std::vector<std::string>{"[RecorderState] paused (noAccess); analysis being set up",
                                        "[RecorderState] starting; analysis being set up",
                                        "[RecorderState] recording; analysis being set up"}));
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
    EXPECT_TRUE(containsInOrder(
        journal_, {"PERM preflight granted", "VM setOnboardingWarmingUp Starting capture and analysis\u2026",
                   "MB setOnboardingMenuState warmingUp"}));
    EXPECT_FALSE(contains(journal_, "MB progress Starting capture..."))
        << "the runtime files are still being checked, and the surfaces go on saying so";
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
    pumpUntil([&] {
        return contains(recorderLines(),
                        "[orvalen-recorder] ERROR: Schema mismatch (version 6, "
                        "expected 24)");
    });
    settle();
    EXPECT_EQ(menuStatuses().back(), "error(Database schema error)");
    EXPECT_EQ(delegate().components().captureStore(), nullptr);
    EXPECT_TRUE(delegate().components().captures().empty());
    EXPECT_FALSE(contains(recorderLines(), kRunningLine));
}

}  // namespace
}  // namespace orvalen::app
