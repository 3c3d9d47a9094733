// Tests of the pipeline status export: the file right after start (nothing shown: every default),
// each field taken from the components, the capture gate, a component gone in the middle of a
// tick, the bridge's processor figure across samples, a tick that is skipped while the previous
// one still awaits a busy component, and a write that fails. Time moves by hand; the file is real.
#include <Status/PipelineStatusMonitor.h>

#include <Status/PipelinePartsReadings.h>
#include <Status/Tests/StatusFakes.h>

#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace orvalen::status {
namespace {

using namespace std::chrono_literals;
using analysis::FrameAnalyzer;
using orvalen::testing::ManualMainActor;
using orvalen::testing::ManualTaskClock;
using orvalen::testing::ScopedLogCapture;
using orvalen::testing::TemporaryHome;
using status::testing::FakeProcessTable;
using statusfiles::PipelineSnapshot;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

analysis::QueueSnapshot queueOfDepth(int depth) {
    analysis::QueueSnapshot queue;
    queue.depth = depth;
    return queue;
}

// Components as the test sets them; std::nullopt is a component the monitor was not shown. A
// positive `busyFor` makes the queue read sleep that long on the test's clock.
class FakeReadings final : public PipelineReadings {
public:
    explicit FakeReadings(TaskClock& clock) : clock_(clock) {}

    std::optional<analysis::QueueSnapshot> queue;
    std::optional<FrameAnalyzer::AnalysisPhase> phase;
    std::optional<Clock::TimePoint> phaseSince;
    std::optional<entities::EntityBackfiller::BackfillProgress> backfill;
    bool extracting = false;
    std::optional<Clock::TimePoint> extractingSince;
    std::optional<bridge::BridgeStateSnapshot> bridge;
    std::int32_t pid = 0;
    std::optional<capture::EnergyMode> energy;
    bool heldBack = false;
    Clock::Duration busyFor{0};
    std::function<void()> afterQueueRead;  // e.g. takes a component away in the middle of a tick
    int queueReads = 0;
    int shown = 0;

    void show(const PipelineMonitor::Parts&) override { ++shown; }
    asio::awaitable<std::optional<analysis::QueueSnapshot>> queueSnapshot() override {
        ++queueReads;
        if (busyFor > Clock::Duration::zero()) {
            co_await clock_.sleepFor(busyFor);
        }
        auto result = queue;
        if (afterQueueRead) {
            afterQueueRead();
        }
        co_return result;
    }
    asio::awaitable<std::optional<FrameAnalyzer::AnalysisPhase>> analysisPhase() override { co_return phase; }
    asio::awaitable<std::optional<Clock::TimePoint>> analysisPhaseSince() override { co_return phaseSince; }
    asio::awaitable<std::optional<entities::EntityBackfiller::BackfillProgress>> backfillProgress() override {
        co_return backfill;
    }
    asio::awaitable<bool> extractionActive() override { co_return extracting; }
    asio::awaitable<std::optional<Clock::TimePoint>> extractionActiveSince() override {
        co_return extractingSince;
    }
    asio::awaitable<std::optional<bridge::BridgeStateSnapshot>> bridgeState() override { co_return bridge; }
    std::int32_t bridgeProcessId() override { return pid; }
    asio::awaitable<std::optional<capture::EnergyMode>> energyMode() override { co_return energy; }
    bool captureHeldBack() override { return heldBack; }

private:
    TaskClock& clock_;
};

class PipelineStatusMonitorTest : public ::testing::Test {
protected:
    PipelineStatusMonitorTest() { processes.selfBytes = 512ull * 1024 * 1024; }

    std::unique_ptr<PipelineStatusMonitor> makeMonitor(std::unique_ptr<PipelineReadings> readings) {
        return std::make_unique<PipelineStatusMonitor>(context.get_executor(), clock, mainActor, processes,
                                                       std::move(readings), statusPath());
    }
    std::unique_ptr<PipelineStatusMonitor> makeMonitorWithFakes() {
        auto owned = std::make_unique<FakeReadings>(clock);
        fakes = owned.get();
        return makeMonitor(std::move(owned));
    }
    std::filesystem::path statusPath() const { return home.orvalenFolder() / PipelineSnapshot::kFileName; }
    // Runs everything that is ready on the pool and on the main actor, until both are idle.
    void settle() {
        for (;;) {
            context.restart();
            const auto ran = context.poll();
            if (ran == 0 && mainActor.runPending() == 0) {
                return;
            }
        }
    }
    void elapse(Clock::Duration step) {
        settle();
        clock.advance(step);
        settle();
    }
    std::optional<PipelineSnapshot> fileSnapshot() const { return PipelineSnapshot::read(statusPath()); }

    TemporaryHome home;
    asio::io_context context;
    ManualTaskClock clock;
    ManualMainActor mainActor;
    FakeProcessTable processes;
    FakeReadings* fakes = nullptr;
};

TEST_F(PipelineStatusMonitorTest, WritesEveryDefaultRightAfterStartBeforeAnyComponentExists) {
    auto monitor = makeMonitor(std::make_unique<PipelinePartsReadings>());
    EXPECT_FALSE(std::filesystem::exists(statusPath())) << "creating the monitor touches no file";
    EXPECT_FALSE(monitor->latestSnapshot());

    monitor->start(2s);
    settle();

    const auto written = fileSnapshot();
    ASSERT_TRUE(written) << TemporaryHome::readFile(statusPath());
    PipelineSnapshot expected;
    expected.updatedAt = std::chrono::time_point_cast<std::chrono::seconds>(clock.now());
    expected.cpu.recorderRSS_GB = 0.5;
    EXPECT_EQ(*written, expected);
    EXPECT_FALSE(written->capture.reason);
    EXPECT_FALSE(written->analysis.since);
    EXPECT_FALSE(written->bridge.since);
    EXPECT_FALSE(written->gliner.since);
    ASSERT_TRUE(monitor->latestSnapshot());
    EXPECT_EQ(monitor->latestSnapshot()->queue.energyMode, "unknown");
    EXPECT_EQ(monitor->latestSnapshot()->bridge.state, "unknown");

    const std::string text = TemporaryHome::readFile(statusPath());
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact: " << text;
    EXPECT_EQ(text.find("null"), std::string::npos) << "absent values are left out: " << text;
}

TEST_F(PipelineStatusMonitorTest, TakesEachFieldFromItsComponent) {
    auto monitor = makeMonitorWithFakes();
    const Clock::TimePoint phaseStart = clock.now() - 3s;
    const Clock::TimePoint extractionStart = clock.now() - 5s;
    const Clock::TimePoint bridgeStart = clock.now() - 7s;
    fakes->queue = analysis::QueueSnapshot{.depth = 6,
                                           .realtime = 2,
                                           .normal = 3,
                                           .critical = 1,
                                           .currentJobLabel = "vlm_infer",
                                           .isProcessing = true,
                                           .realtimeStreak = 4,
                                           .circuitOpen = true};
    fakes->phase = FrameAnalyzer::AnalysisPhase::inferring;
    fakes->phaseSince = phaseStart;
    fakes->backfill = entities::EntityBackfiller::BackfillProgress{true, 40, 12};
    fakes->extracting = true;
    fakes->extractingSince = extractionStart;
    fakes->bridge = bridge::BridgeStateSnapshot{bridge::BridgeState::generating, "analyze", bridgeStart};
    fakes->pid = 4242;
    processes.processes[4242] = {3ull * 1024 * 1024 * 1024, 0ns};
    fakes->energy = capture::EnergyMode::conservation;

    monitor->start(2s);
    settle();

    const auto written = fileSnapshot();
    ASSERT_TRUE(written);
    using std::chrono::seconds;
    using std::chrono::time_point_cast;
    EXPECT_EQ(written->queue, (PipelineSnapshot::QueueSnapshot{6, 2, 3, 1, "vlm_infer", true, true,
                                                               "conservation", std::nullopt}));
    EXPECT_EQ(written->analysis.phase, "vlm_inference");
    EXPECT_EQ(written->analysis.since, time_point_cast<seconds>(phaseStart));
    EXPECT_EQ(written->backfill, (PipelineSnapshot::BackfillSnapshot{true, 40, 12}));
    EXPECT_TRUE(written->gliner.active);
    EXPECT_EQ(written->gliner.since, time_point_cast<seconds>(extractionStart));
    EXPECT_EQ(written->bridge.state, "generating");
    EXPECT_EQ(written->bridge.method, "analyze");
    EXPECT_EQ(written->bridge.pid, 4242);
    EXPECT_EQ(written->bridge.since, time_point_cast<seconds>(bridgeStart));
    EXPECT_DOUBLE_EQ(written->cpu.bridgeRSS_GB, 3.0);
    EXPECT_DOUBLE_EQ(written->cpu.bridgeCPU_pct, 0.0) << "the first sample of a process only primes";
    EXPECT_EQ(monitor->latestSnapshot()->analysis.since, phaseStart)
        << "the kept snapshot keeps full precision";
}

TEST_F(PipelineStatusMonitorTest, WritesEveryPhaseAndBridgeStateInTheFilesVocabulary) {
    const std::vector<std::pair<FrameAnalyzer::AnalysisPhase, std::string>> phases = {
        {FrameAnalyzer::AnalysisPhase::idle, "idle"},
        {FrameAnalyzer::AnalysisPhase::claiming, "claiming"},
        {FrameAnalyzer::AnalysisPhase::inferring, "vlm_inference"},
        {FrameAnalyzer::AnalysisPhase::saving, "saving_observations"},
        {FrameAnalyzer::AnalysisPhase::extractingEntities, "entity_extraction"},
    };
    const std::vector<std::pair<bridge::BridgeState, std::string>> bridgeStates = {
        {bridge::BridgeState::idle, "idle"},
        {bridge::BridgeState::loading, "loading"},
        {bridge::BridgeState::generating, "generating"},
        {bridge::BridgeState::dead, "dead"},
    };
    const std::vector<std::pair<capture::EnergyMode, std::string>> modes = {
        {capture::EnergyMode::opportunity, "opportunity"},
        {capture::EnergyMode::performance, "performance"},
        {capture::EnergyMode::balanced, "balanced"},
        {capture::EnergyMode::conservation, "conservation"},
        {capture::EnergyMode::suspended, "suspended"},
    };
    auto monitor = makeMonitorWithFakes();
    monitor->start(2s);
    for (std::size_t i = 0; i < phases.size(); ++i) {
        fakes->phase = phases[i].first;
        fakes->bridge =
            bridge::BridgeStateSnapshot{bridgeStates[i % bridgeStates.size()].first, "", std::nullopt};
        fakes->energy = modes[i].first;
        elapse(i == 0 ? 0s : 2s);
        const auto written = fileSnapshot();
        ASSERT_TRUE(written);
        EXPECT_EQ(written->analysis.phase, phases[i].second);
        EXPECT_EQ(written->bridge.state, bridgeStates[i % bridgeStates.size()].second);
        EXPECT_EQ(written->queue.energyMode, modes[i].second);
    }
}

TEST_F(PipelineStatusMonitorTest, CaptureFollowsTheBackpressureGateAlone) {
    auto monitor = makeMonitorWithFakes();
    monitor->start(2s);
    settle();
    EXPECT_EQ(fileSnapshot()->capture, (PipelineSnapshot::CaptureSnapshot{"running", std::nullopt, {}}));

    fakes->heldBack = true;
    elapse(2s);
    EXPECT_EQ(fileSnapshot()->capture,
              (PipelineSnapshot::CaptureSnapshot{"paused", "backpressure", {"backpressure"}}));

    fakes->heldBack = false;
    elapse(2s);
    EXPECT_EQ(fileSnapshot()->capture, (PipelineSnapshot::CaptureSnapshot{"running", std::nullopt, {}}));
    EXPECT_EQ(TemporaryHome::readFile(statusPath()).find("reason"), std::string::npos);
}

TEST_F(PipelineStatusMonitorTest, AComponentTakenAwayMidTickGivesDefaultsFromThenOn) {
    auto monitor = makeMonitorWithFakes();
    fakes->queue = queueOfDepth(3);
    fakes->energy = capture::EnergyMode::balanced;
    fakes->phase = FrameAnalyzer::AnalysisPhase::saving;
    fakes->phaseSince = clock.now();
    fakes->afterQueueRead = [this] {
        fakes->energy.reset();
        fakes->phase.reset();
        fakes->phaseSince.reset();
    };
    monitor->start(2s);
    settle();

    const auto written = fileSnapshot();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->queue.depth, 3);
    EXPECT_EQ(written->queue.energyMode, "unknown");
    EXPECT_EQ(written->analysis, (PipelineSnapshot::AnalysisSnapshot{"idle", std::nullopt, std::nullopt}));
}

TEST_F(PipelineStatusMonitorTest, AnalysisThatCannotRunIsWrittenAsUnavailableWithItsReason) {
    auto monitor = makeMonitorWithFakes();
    monitor->start(2s);
    settle();
    EXPECT_EQ(fileSnapshot()->analysis.phase, "idle") << "before the recorder knows, nothing is claimed";
    EXPECT_EQ(fileSnapshot()->bridge.state, "unknown");

    RecorderFacts facts;
    facts.runtime = RecorderFacts::Runtime::failed;
    facts.runtimeFilesMissing = "The runtime files could not be downloaded: no route to host";
    monitor->setRecorderState(recorderState(facts));
    elapse(2s);
    EXPECT_EQ(fileSnapshot()->analysis, (PipelineSnapshot::AnalysisSnapshot{
                                            "unavailable", std::nullopt,
                                            "The runtime files could not be downloaded: no route to host"}));
    EXPECT_EQ(fileSnapshot()->bridge.state, "not started");
    EXPECT_EQ(monitor->latestSnapshot(), fileSnapshot()) << "the Trust Console reads the same";

    // Components that exist say what they do, whatever the recorder thought before.
    fakes->phase = FrameAnalyzer::AnalysisPhase::idle;
    fakes->bridge = bridge::BridgeStateSnapshot{bridge::BridgeState::dead, "", std::nullopt};
    elapse(2s);
    EXPECT_EQ(fileSnapshot()->analysis.phase, "idle");
    EXPECT_FALSE(fileSnapshot()->analysis.reason.has_value());
    EXPECT_EQ(fileSnapshot()->bridge.state, "dead");

    fakes->phase.reset();
    fakes->bridge.reset();
    facts.runtime = RecorderFacts::Runtime::ready;
    monitor->setRecorderState(recorderState(facts));
    elapse(2s);
    EXPECT_EQ(fileSnapshot()->analysis.phase, "idle");
    EXPECT_EQ(fileSnapshot()->bridge.state, "unknown");
}

TEST_F(PipelineStatusMonitorTest, CaptureSaysEveryReasonTheRecorderStateHoldsAndTheFramesWaiting) {
    auto monitor = makeMonitorWithFakes();
    monitor->start(2s);
    settle();
    EXPECT_EQ(fileSnapshot()->capture, (PipelineSnapshot::CaptureSnapshot{"running", std::nullopt, {}}));
    // Before the recorder says its state, the gate alone speaks.
    fakes->heldBack = true;
    elapse(2s);
    EXPECT_EQ(fileSnapshot()->capture,
              (PipelineSnapshot::CaptureSnapshot{"paused", "backpressure", {"backpressure"}}));

    // Then the state, and only the state: the gate's own reading no longer decides.
    RecorderFacts facts;
    facts.startUpReachedCapture = true;
    facts.access = RecorderFacts::Access::granted;
    facts.captures = 1;
    facts.streamLost = true;
    facts.pauseReasons.insert(capture::PauseReason::user);
    facts.framesWaiting = 204;
    monitor->setRecorderState(recorderState(facts));
    elapse(2s);
    EXPECT_EQ(fileSnapshot()->capture,
              (PipelineSnapshot::CaptureSnapshot{"paused", "user", {"user", "streamLost"}}));
    EXPECT_EQ(fileSnapshot()->queue.waitingFrames, 204);

    facts.streamLost = false;
    facts.pauseReasons = {};
    monitor->setRecorderState(recorderState(facts));
    elapse(2s);
    EXPECT_EQ(fileSnapshot()->capture, (PipelineSnapshot::CaptureSnapshot{"running", std::nullopt, {}}))
        << "the gate still reads paused, but the recorder records";
}

TEST_F(PipelineStatusMonitorTest, BridgeProcessorUseIsAveragedOverTheIntervalAndRestartsWithANewProcess) {
    auto monitor = makeMonitorWithFakes();
    fakes->pid = 100;
    processes.processes[100] = {kGiB, 10s};
    monitor->start(2s);
    settle();
    EXPECT_DOUBLE_EQ(fileSnapshot()->cpu.bridgeCPU_pct, 0.0);

    processes.processes[100] = {kGiB, 13s};  // 3 s of processor time over 2 s: one and a half cores
    elapse(2s);
    EXPECT_DOUBLE_EQ(fileSnapshot()->cpu.bridgeCPU_pct, 150.0);

    fakes->pid = 200;  // the bridge restarted
    processes.processes[200] = {2 * kGiB, 1s};
    elapse(2s);
    EXPECT_DOUBLE_EQ(fileSnapshot()->cpu.bridgeCPU_pct, 0.0);
    EXPECT_DOUBLE_EQ(fileSnapshot()->cpu.bridgeRSS_GB, 2.0);
    EXPECT_EQ(fileSnapshot()->bridge.pid, 200);
}

TEST_F(PipelineStatusMonitorTest, SkipsAFiringWhileTheTickBeforeStillAwaitsABusyComponent) {
    auto monitor = makeMonitorWithFakes();
    fakes->busyFor = 5s;
    fakes->queue = queueOfDepth(9);
    monitor->start(2s);
    settle();
    EXPECT_EQ(fakes->queueReads, 1);
    EXPECT_FALSE(monitor->latestSnapshot());

    elapse(2s);
    elapse(2s);
    EXPECT_EQ(fakes->queueReads, 1) << "two firings came while the first tick was under way";
    EXPECT_FALSE(std::filesystem::exists(statusPath()));

    elapse(1s);  // the busy read ends: the first tick finishes and writes
    ASSERT_TRUE(fileSnapshot());
    EXPECT_EQ(fileSnapshot()->queue.depth, 9);
    EXPECT_EQ(fileSnapshot()->updatedAt, std::chrono::time_point_cast<std::chrono::seconds>(clock.now()));

    fakes->busyFor = 0s;
    elapse(1s);  // the next firing, at 6 s, starts a tick of its own
    EXPECT_EQ(fakes->queueReads, 2);
}

TEST_F(PipelineStatusMonitorTest, StopEndsTheTicksButKeepsTheFileAndTheLastSnapshot) {
    auto monitor = makeMonitorWithFakes();
    monitor->start(2s);
    settle();
    const auto first = fileSnapshot();
    ASSERT_TRUE(first);

    monitor->stop();
    elapse(10s);
    EXPECT_EQ(fakes->queueReads, 1);
    EXPECT_EQ(fileSnapshot(), first);
    EXPECT_TRUE(monitor->latestSnapshot());
}

TEST_F(PipelineStatusMonitorTest, ForwardsTheComponentsItIsShown) {
    auto monitor = makeMonitorWithFakes();
    monitor->setParts({});
    EXPECT_EQ(fakes->shown, 1);
}

TEST_F(PipelineStatusMonitorTest, AFailedWriteIsLoggedEachTickWhileTheKeptSnapshotMovesOn) {
    ScopedLogCapture logs;
    auto monitor = makeMonitorWithFakes();
    fakes->queue = queueOfDepth(1);
    monitor->start(2s);
    settle();
    ASSERT_TRUE(fileSnapshot());

    // A folder where the file should be: the replacement cannot take its name.
    std::filesystem::remove(statusPath());
    std::filesystem::create_directory(statusPath());
    fakes->queue = queueOfDepth(2);
    elapse(2s);
    elapse(2s);

    EXPECT_EQ(logs.messagesStartingWith("[PipelineMonitor] Failed to export status: ").size(), 2u);
    EXPECT_EQ(monitor->latestSnapshot()->queue.depth, 2) << "the kept snapshot still moves on";
    EXPECT_TRUE(std::filesystem::is_directory(statusPath()));
}

}  // namespace
}  // namespace orvalen::status
