// Tests of the tray menu's model: what the view is given after each change, the pause item's
// toggling of the user's own pause, start at login, developer-mode detection, and the statistics
// refresh against a real recorder database (counts, readiness probe, the checkpoint every sixth
// refresh, failures shown as unknown). Time moves by hand.
#include <Status/Tests/RecordingFacts.h>
#include <Status/TrayModel.h>

#include <Status/Tests/StatusFakes.h>
#include <Store/FrameStore.sqlite.adapter.h>

#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <vector>

namespace orvalen::status {
namespace {

using namespace std::chrono_literals;
using Status = TrayController::Status;
using Onboarding = TrayController::OnboardingMenuState;
using orvalen::testing::ManualMainActor;
using orvalen::testing::ManualTaskClock;
using orvalen::testing::ScopedLogCapture;
using orvalen::testing::TemporaryHome;
using status::testing::FakeProcessTable;

class RecordingView final : public TrayView {
public:
    std::vector<TrayPresentation> shown;
    TrayStatisticsRows rows;
    std::vector<bool> loginChecks;
    void show(const TrayPresentation& presentation) override { shown.push_back(presentation); }
    void showStatistics(const TrayStatisticsRows& statistics) override { rows = statistics; }
    void showStartAtLogin(bool checked) override { loginChecks.push_back(checked); }
    bool showsTrayIcon() const override { return true; }
};

class FakeLoginItem final : public LoginItem {
public:
    bool enabled = false;
    bool failing = false;
    bool isEnabled() const override { return enabled; }
    void enable() override {
        if (failing) {
            throw LoginItemError("cannot write the autostart entry");
        }
        enabled = true;
    }
    void disable() override { enabled = false; }
};

// The real database's store, with the faults a database rarely shows on demand.
class FaultyFrameStore final : public store::FrameStore {
public:
    explicit FaultyFrameStore(store::FrameStore& real) : real_(real) {}
    bool failTotal = false;
    bool failPending = false;
    bool failCheckpoint = false;
    std::optional<std::int64_t> pendingOverride;
    int checkpoints = 0;

    void insertFrame(const store::FrameMetadata& frame) override { real_.insertFrame(frame); }
    std::int64_t pendingFrameCount() override {
        if (failPending) {
            throw store::FrameStoreError::queryFailed("database is locked");
        }
        return pendingOverride ? *pendingOverride : real_.pendingFrameCount();
    }
    std::int64_t totalFrameCount() override {
        if (failTotal) {
            throw store::FrameStoreError::queryFailed("database is locked");
        }
        return real_.totalFrameCount();
    }
    std::vector<std::string> imagePathsSince(double timestamp) override {
        return real_.imagePathsSince(timestamp);
    }
    std::vector<store::DbFrame> claimFrames(std::int32_t size) override { return real_.claimFrames(size); }
    void markFramesAnalyzed(const std::vector<std::string>& ids) override { real_.markFramesAnalyzed(ids); }
    void markFrameFailed(const std::string& id) override { real_.markFrameFailed(id); }
    void releaseFrames(const std::vector<std::string>& ids) override { real_.releaseFrames(ids); }
    void walCheckpoint() override {
        ++checkpoints;
        if (failCheckpoint) {
            throw store::FrameStoreError::queryFailed("database is locked");
        }
        real_.walCheckpoint();
    }
    void close() override { real_.close(); }

private:
    store::FrameStore& real_;
};

class TrayModelTest : public ::testing::Test {
protected:
    TrayModelTest() : TrayModelTest(false) {}
    explicit TrayModelTest(bool developerMode)
        : database(home.path() / "orvalen.db"),
          realStore(home.path() / "orvalen.db"),
          frames(realStore),
          model({context.get_executor(), clock, mainActor, processes, loginItem, [this] { ++quits; }},
                developerMode) {
        processes.selfBytes = 1024ull * 1024 * 1024;
        auto ownedView = std::make_unique<RecordingView>();
        view = ownedView.get();
        model.setView(std::move(ownedView));
    }
    ~TrayModelTest() override { realStore.close(); }

    void settle() {
        for (;;) {
            context.restart();
            if (context.poll() == 0 && mainActor.runPending() == 0) {
                return;
            }
        }
    }
    void elapse(Clock::Duration step) {
        settle();
        clock.advance(step);
        settle();
    }
    void startStatistics(TrayController::InferenceReadinessProbe probe = {}) {
        model.onStatsUpdated = [this](const StatsSnapshot& snapshot) { snapshots.push_back(snapshot); };
        model.startStatsTimer(
            frames, 2, [this] { return bridgePid; }, std::move(probe));
        settle();
    }

    TemporaryHome home;
    orvalen::testing::RecorderDatabase database;
    store::SQLiteFrameStore realStore;
    FaultyFrameStore frames;
    asio::io_context context;
    ManualTaskClock clock;
    ManualMainActor mainActor;
    FakeProcessTable processes;
    FakeLoginItem loginItem;
    RecordingView* view = nullptr;
    int quits = 0;
    std::int32_t bridgePid = 0;
    std::vector<StatsSnapshot> snapshots;
    TrayModel model;
};

class DeveloperTrayModelTest : public TrayModelTest {
protected:
    DeveloperTrayModelTest() : TrayModelTest(true) {}
};

TEST_F(TrayModelTest, EveryChangeRedrawsTheMenu) {
    ASSERT_EQ(view->shown.size(), 1u) << "drawn once when the view is set";
    EXPECT_EQ(view->shown.back().statusRow, "Starting up");

    RecorderFacts facts = testing::recordingFacts();
    model.setStatus(Status::running());
    model.setRecorderState(recorderState(facts));
    EXPECT_EQ(view->shown.back().statusRow, "Recording normally");
    EXPECT_EQ(view->shown.back().tooltip, "Orvalen: Recording normally");
    model.setOnboardingMenuState(Onboarding::warmingUp());
    EXPECT_EQ(view->shown.back().badge, TrayBadge::warmingUp);
    EXPECT_EQ(view->shown.back().detailRow,
              "Keep working normally \u2014 Orvalen will be ready from the tray.");
    model.setOnboardingMenuState(Onboarding::none());
    facts.runtime = RecorderFacts::Runtime::preparing;
    facts.runtimeProgress = "Installing Python";
    model.setRecorderState(recorderState(facts));
    EXPECT_EQ(view->shown.back().detailRow, "Installing Python");
    facts.runtime = RecorderFacts::Runtime::failed;
    model.setRecorderState(recorderState(facts));
    EXPECT_EQ(view->shown.back().detailRow, "The Python environment needs repair");
    EXPECT_TRUE(view->shown.back().repairPython.visible);
}

TEST_F(TrayModelTest, CallbacksSetLaterEnableTheirItemsWhenTheMenuOpens) {
    EXPECT_FALSE(view->shown.back().openWindow.enabled);
    int opened = 0;
    model.onOpenWindow = [&opened] { ++opened; };
    model.menuWillOpen();
    EXPECT_TRUE(view->shown.back().openWindow.enabled);
    model.choose(TrayMenuItem::openWindow);
    EXPECT_EQ(opened, 1);
}

TEST_F(TrayModelTest, EachItemCallsItsActionAndAnAbsentOneDoesNothing) {
    std::vector<std::string> calls;
    const std::vector<std::pair<TrayMenuItem, std::function<void()>*>> items = {
        {TrayMenuItem::askFirstQuestion, &model.onAskFirstQuestion},
        {TrayMenuItem::skipFirstQuestion, &model.onSkipOnboarding},
        {TrayMenuItem::agentMemory, &model.onOpenLearningCenter},
        {TrayMenuItem::openWindow, &model.onOpenWindow},
        {TrayMenuItem::relaunch, &model.onRelaunch},
        {TrayMenuItem::askForAccess, &model.onAskForAccess},
        {TrayMenuItem::repairPython, &model.onRepairPython},
        {TrayMenuItem::resetOnboarding, &model.onResetOnboarding},
    };
    for (const auto& [item, action] : items) {
        model.choose(item);  // no callback yet
    }
    for (const auto& [item, action] : items) {
        *action = [&calls, item = item] { calls.push_back(std::to_string(static_cast<int>(item))); };
        model.choose(item);
    }
    EXPECT_EQ(calls.size(), items.size());
    model.choose(TrayMenuItem::quit);
    EXPECT_EQ(quits, 1);
}

// The recorder's state with the user's pause holding or not, and its error.
RecorderState stateWithUserPause(bool userPaused, std::optional<std::string> error = std::nullopt) {
    RecorderFacts facts = testing::recordingFacts();
    facts.stoppingError = std::move(error);
    if (userPaused) {
        facts.pauseReasons.insert(capture::PauseReason::user);
    }
    return recorderState(facts);
}

TEST_F(TrayModelTest, PauseItemAsksTheRecorderForTheOppositeOfTheUsersPause) {
    std::vector<bool> requests;
    // The recorder answers with its new state, as the delegate does.
    model.onPauseResume = [this, &requests](bool pause) {
        requests.push_back(pause);
        model.setRecorderState(stateWithUserPause(pause));
    };

    model.setRecorderState(stateWithUserPause(false, "Database error"));
    model.choose(TrayMenuItem::pauseResume);  // stopped by an error: nothing to pause
    EXPECT_TRUE(requests.empty());

    model.setRecorderState(stateWithUserPause(false));
    model.choose(TrayMenuItem::pauseResume);
    EXPECT_EQ(requests, std::vector<bool>{true});
    EXPECT_EQ(view->shown.back().pauseResume.title, "\u25B6  Resume Recording");
    EXPECT_EQ(view->shown.back().statusRow, "Paused by you");

    model.choose(TrayMenuItem::pauseResume);
    EXPECT_EQ(requests, (std::vector<bool>{true, false}));
    EXPECT_EQ(view->shown.back().pauseResume.title, "\u23F8  Pause Recording");
}

TEST_F(TrayModelTest, ThePauseItemFollowsTheUsersPauseAloneWhateverElseHolds) {
    // Backpressure ends while the user's pause holds: the item still offers to resume.
    RecorderFacts facts = testing::recordingFacts();
    facts.pauseReasons.insert(capture::PauseReason::user);
    facts.pauseReasons.insert(capture::PauseReason::backpressure);
    model.setRecorderState(recorderState(facts));
    facts.pauseReasons.erase(capture::PauseReason::backpressure);
    model.setRecorderState(recorderState(facts));
    EXPECT_EQ(view->shown.back().pauseResume.title, "\u25B6  Resume Recording");
    // And a backpressure pause alone offers to pause: the user has not paused.
    facts.pauseReasons = {};
    facts.pauseReasons.insert(capture::PauseReason::backpressure);
    model.setRecorderState(recorderState(facts));
    EXPECT_EQ(view->shown.back().pauseResume.title, "\u23F8  Pause Recording");
    EXPECT_EQ(view->shown.back().statusRow, "Paused: analysis catching up");
}

TEST_F(TrayModelTest, WithoutTheRecorderThePauseItemChangesNothing) {
    model.setRecorderState(stateWithUserPause(false));
    model.choose(TrayMenuItem::pauseResume);
    EXPECT_EQ(view->shown.back().pauseResume.title, "\u23F8  Pause Recording");
}

TEST_F(TrayModelTest, StartAtLoginShowsTheRealStateAfterEachToggle) {
    EXPECT_EQ(view->loginChecks, std::vector<bool>{false});
    model.choose(TrayMenuItem::startAtLogin);
    EXPECT_TRUE(loginItem.enabled);
    model.choose(TrayMenuItem::startAtLogin);
    EXPECT_FALSE(loginItem.enabled);
    loginItem.failing = true;
    model.choose(TrayMenuItem::startAtLogin);
    EXPECT_EQ(view->loginChecks, (std::vector<bool>{false, true, false, false}));
}

TEST(TrayDeveloperModeTest, TerminalOrTheEnvironmentVariable) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false}, {"", false},   {" No ", false}, {"0", false},
        {"FALSE", false},      {"yes", true}, {"1", true},     {" true\n", true},
    };
    for (const auto& [value, expected] : cases) {
        const orvalen::testing::MapEnvironment environment(
            orvalen::testing::MapEnvironment::Variables{{"ORVALEN_DEV_MODE", value}});
        EXPECT_EQ(detectDeveloperMode(false, environment), expected) << value.value_or("(unset)");
        EXPECT_TRUE(detectDeveloperMode(true, environment));
    }
}

TEST_F(DeveloperTrayModelTest, RefreshCountsTheDatabaseAndSamplesTheProcesses) {
    database.insertFrame("A", 1, 1);
    database.insertFrame("B", 2, 1);
    database.insertFrame("C", 3, 0);
    bridgePid = 77;
    processes.processes[77] = {512ull * 1024 * 1024, 1s};
    model.setCLISyncStatus(setup::CLISyncStatus::outOfSync("a", "b"));
    startStatistics();

    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0], (StatsSnapshot{2, 3, 2, 1, 1.5, 1.0, 0.5, 0.0, "Python: \u2014",
                                           setup::CLISyncStatus::outOfSync("a", "b")}));
    EXPECT_EQ(view->rows.displays, "Recording \u2014 2 display(s)");
    EXPECT_EQ(view->rows.frames, "Frames: 3 captured \u00B7 2 analyzed \u00B7 1 pending");
    EXPECT_EQ(view->rows.resources, "RAM: 1.5 GB (rec 1.0 + bridge 0.5)  CPU: 0.0%");
    EXPECT_EQ(view->rows.cliSync, "CLI sync: OUT OF SYNC");

    processes.processes[77] = {512ull * 1024 * 1024, 3500ms};  // 2.5 s over 5 s
    elapse(5s);
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_DOUBLE_EQ(snapshots[1].bridgeCPUPercent, 50.0);
    EXPECT_EQ(view->rows.resources, "RAM: 1.5 GB (rec 1.0 + bridge 0.5)  CPU: 50.0%");
}

TEST_F(TrayModelTest, CheckpointsTheLogEverySixthRefreshAndLogsAFailure) {
    ScopedLogCapture logs;
    startStatistics();
    for (int i = 0; i < 4; ++i) {
        elapse(5s);
    }
    EXPECT_EQ(frames.checkpoints, 0);
    elapse(5s);
    EXPECT_EQ(frames.checkpoints, 1) << "the sixth refresh";
    frames.failCheckpoint = true;
    for (int i = 0; i < 6; ++i) {
        elapse(5s);
    }
    EXPECT_EQ(frames.checkpoints, 2);
    EXPECT_EQ(logs.messagesStartingWith("[MenuBarController] WAL checkpoint failed: ").size(), 1u);
    EXPECT_EQ(snapshots.size(), 12u) << "a failed checkpoint stops no refresh";
}

TEST_F(TrayModelTest, CountsThatFailAreUnknownAndAnalysedIsNeverNegative) {
    database.insertFrame("A", 1, 0);
    frames.pendingOverride = 4;
    startStatistics();
    EXPECT_EQ(snapshots.back().totalFrames, 1);
    EXPECT_EQ(snapshots.back().pendingFrames, 4);
    EXPECT_EQ(snapshots.back().analyzedFrames, 0);

    frames.failPending = true;
    elapse(5s);
    EXPECT_EQ(snapshots.back().totalFrames, 1);
    EXPECT_EQ(snapshots.back().pendingFrames, -1);
    EXPECT_EQ(snapshots.back().analyzedFrames, -1);

    frames.failTotal = true;
    elapse(5s);
    EXPECT_EQ(snapshots.back().totalFrames, -1);
}

TEST_F(DeveloperTrayModelTest, UnknownCountsShowAsDashes) {
    frames.failTotal = true;
    startStatistics();
    EXPECT_EQ(view->rows.frames, "Frames: \u2014 captured \u00B7 \u2014 analyzed \u00B7 0 pending");
}

// The Python row follows the recorder's state; the probe's answer reaches it only as that state
// (a worker that answers again makes the recorder say so), never by its own word.
TEST_F(DeveloperTrayModelTest, ThePythonRowFollowsTheRecorderStateNotTheProbesAnswer) {
    int probes = 0;
    RecorderFacts facts = testing::recordingFacts();
    facts.runtime = RecorderFacts::Runtime::preparing;
    model.setRecorderState(recorderState(facts));
    startStatistics([&probes]() -> asio::awaitable<bool> {
        ++probes;
        co_return false;
    });
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(snapshots.back().pythonStatusText, "Python: installing...");
    EXPECT_EQ(view->rows.python, "Python: installing...");

    facts.runtime = RecorderFacts::Runtime::ready;
    model.setRecorderState(recorderState(facts));
    elapse(5s);
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(snapshots.back().pythonStatusText, "Python: ready")
        << "a probe that finds no worker says nothing";
    EXPECT_FALSE(view->shown.back().repairPython.visible);
    EXPECT_FALSE(view->shown.back().detailRow);

    facts.bridgeReady = false;
    model.setRecorderState(recorderState(facts));
    elapse(5s);
    EXPECT_EQ(snapshots.back().pythonStatusText, "Python: loading");
    EXPECT_EQ(view->shown.back().detailRow, "Python: loading");
}

TEST_F(TrayModelTest, ARefreshUnderWayEndsQuietlyWhenTheModelIsGone) {
    auto other = std::make_unique<TrayModel>(
        TrayModel::Dependencies{context.get_executor(), clock, mainActor, processes, loginItem, {}}, false);
    int updates = 0;
    other->onStatsUpdated = [&updates](const StatsSnapshot&) { ++updates; };
    other->startStatsTimer(
        frames, 1, [] { return 0; },
        [this]() -> asio::awaitable<bool> {
            co_await clock.sleepFor(1s);
            co_return true;
        });
    settle();
    other.reset();
    elapse(1s);
    EXPECT_EQ(updates, 0);
}

}  // namespace
}  // namespace orvalen::status
