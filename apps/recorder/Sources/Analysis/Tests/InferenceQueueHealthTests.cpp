// InferenceQueueHealthTests.cpp: the worker health check before every job (grace period, ping,
// restart) and the circuit breaker that stops all model work after repeated start-up failures.
#include <Analysis/InferenceQueue.h>

#include "QueueHarness.h"

#include <gtest/gtest.h>

namespace orvalen::analysis::testing {
namespace {

using namespace std::chrono_literals;

const std::string kNotHealthy = "[InferenceQueue] Worker not healthy — attempting restart...";
const std::string kRestarted = "[InferenceQueue] Worker restarted on attempt 1 — waiting for bridge to load";
const std::string kGrace = "[InferenceQueue] Worker not ready but recently started — giving it time to load";

std::optional<InferenceWorkerError::Cause> textJob(QueueHarness& harness) {
    auto outcome = harness.spawn(harness.queue->generateText("ping?", 8, Priority::normal));
    harness.run();
    EXPECT_TRUE(outcome->finished);
    return outcome->workerError();
}

// The log without the queue-size lines.
std::vector<std::string> healthLines(const QueueHarness& harness) {
    std::vector<std::string> lines = harness.logs.messages();
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("[InferenceQueue] size="); });
    return lines;
}

void failStartups(QueueHarness& harness, int count) {
    for (int i = 0; i < count; ++i) {
        harness.await(harness.worker.reportStartupFailure());
    }
}

TEST(InferenceQueueHealth, StartsStopsAndTerminatesItsWorkers) {
    QueueHarness harness;
    harness.worker.ready = false;
    EXPECT_FALSE(harness.await(harness.queue->isWorkerReady()));
    harness.await(harness.queue->startWorkers());
    EXPECT_EQ(harness.worker.starts, 1);
    EXPECT_TRUE(harness.worker.onStartupFailed());
    EXPECT_TRUE(harness.await(harness.queue->isWorkerReady()));
    EXPECT_TRUE(harness.logs.contains("[InferenceQueue] All workers started (1)"));

    harness.queue->terminateWorkersSync();
    EXPECT_EQ(harness.worker.terminations, 1);

    harness.await(harness.queue->stopWorkers());
    EXPECT_EQ(harness.worker.stops, 1);
    EXPECT_FALSE(harness.await(harness.queue->isWorkerReady()));
    EXPECT_TRUE(harness.logs.contains("[InferenceQueue] All workers stopped"));

    harness.policy.mode = capture::EnergyMode::conservation;
    EXPECT_EQ(harness.await(harness.queue->currentEnergyMode()), capture::EnergyMode::conservation);

    QueueHarness withoutWorker({.withWorker = false});
    withoutWorker.await(withoutWorker.queue->startWorkers());
    EXPECT_TRUE(withoutWorker.logs.contains("[InferenceQueue] All workers started (0)"));
}

// Once the quit has signalled the workers, the queue is ending: a bridge that the quit stopped must
// not be taken for an unhealthy one and started again, and no job meets it. A job still waiting, and
// any submitted afterwards, gets a cancellation, which costs a frame batch no try.
TEST(InferenceQueueHealth, AfterTheQuitSignalledTheWorkersNoJobRunsAndNoWorkerIsRestarted) {
    QueueHarness harness;
    harness.await(harness.queue->startWorkers());
    auto waiting = harness.spawn(harness.queue->generateText("queued before the quit", 8, Priority::normal));
    harness.queue->terminateWorkersSync();
    harness.worker.pingThrows = true;  // the signalled bridge no longer answers
    auto late = harness.spawn(harness.queue->generateText("submitted after the quit", 8, Priority::critical));
    harness.run();
    EXPECT_TRUE(waiting->cancelled());
    EXPECT_TRUE(late->cancelled());
    EXPECT_TRUE(harness.worker.prompts.empty());
    EXPECT_EQ(harness.worker.starts, 1);
    EXPECT_EQ(harness.worker.stops, 0);
    EXPECT_EQ(harness.worker.pings, 0);
    EXPECT_FALSE(harness.logs.contains(kNotHealthy));
}

TEST(InferenceQueueHealth, AWorkerStillLoadingGetsSixtySecondsBeforeARestart) {
    QueueHarness harness;
    harness.worker.ready = false;
    harness.worker.readyAfterStart = false;  // never becomes ready
    harness.await(harness.queue->startWorkers());

    harness.advance(59s);
    EXPECT_EQ(textJob(harness), InferenceWorkerError::Cause::notStarted);  // the job still runs
    EXPECT_TRUE(harness.logs.contains(kGrace));
    EXPECT_EQ(harness.worker.starts, 1);
    EXPECT_EQ(harness.worker.stops, 0);

    harness.logs.clear();
    harness.advance(1s);
    EXPECT_EQ(textJob(harness), InferenceWorkerError::Cause::notStarted);
    EXPECT_EQ(healthLines(harness), (std::vector<std::string>{kNotHealthy, kRestarted}));
    EXPECT_EQ(harness.worker.stops, 1);
    EXPECT_EQ(harness.worker.starts, 2);

    // The restart starts a new grace period.
    harness.logs.clear();
    harness.advance(30s);
    EXPECT_EQ(textJob(harness), InferenceWorkerError::Cause::notStarted);
    EXPECT_EQ(healthLines(harness), std::vector<std::string>{kGrace});
    EXPECT_EQ(harness.worker.starts, 2);
}

TEST(InferenceQueueHealth, ANeverStartedWorkerIsStartedBeforeTheFirstJob) {
    QueueHarness harness;
    harness.worker.ready = false;
    EXPECT_EQ(textJob(harness), std::nullopt);  // the restart made it ready
    EXPECT_EQ(healthLines(harness), (std::vector<std::string>{kNotHealthy, kRestarted}));
    EXPECT_EQ(harness.worker.starts, 1);
    EXPECT_EQ(harness.worker.prompts, std::vector<std::string>{"ping?"});
}

TEST(InferenceQueueHealth, APingFailureRestartsAReadyWorker) {
    QueueHarness harness;
    harness.await(harness.queue->startWorkers());
    harness.logs.clear();
    harness.worker.pingThrows = true;
    EXPECT_EQ(textJob(harness), std::nullopt);
    EXPECT_EQ(healthLines(harness),
              (std::vector<std::string>{
                  "[InferenceQueue] Ping failed despite isReady=true: Unix socket error: no answer",
                  kNotHealthy, kRestarted}));
    EXPECT_EQ(harness.worker.stops, 1);
    EXPECT_EQ(harness.worker.starts, 2);
}

TEST(InferenceQueueHealth, TheCircuitOpensAfterFiveStartupFailuresUntilReset) {
    QueueHarness harness;
    harness.await(harness.queue->startWorkers());
    harness.logs.clear();
    failStartups(harness, 5);
    std::vector<std::string> expected;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        expected.push_back("[InferenceQueue] Bridge startup failed (attempt " + std::to_string(attempt) +
                           "/5)");
        expected.push_back(
            "[InferenceQueue] Bridge startup failed — see /home/ana/.orvalen/last-bridge-error.json");
    }
    expected.push_back("[InferenceQueue] Circuit opened after 5 startup failures");
    EXPECT_EQ(healthLines(harness), expected);
    EXPECT_TRUE(harness.snapshot().circuitOpen);

    failStartups(harness, 1);
    EXPECT_TRUE(harness.logs.contains("[InferenceQueue] Circuit opened after 6 startup failures"));

    // While open, a submission fails at once and reaches neither the queue nor the worker.
    EXPECT_EQ(textJob(harness), InferenceWorkerError::Cause::workerDied);
    EXPECT_TRUE(harness.worker.prompts.empty());
    EXPECT_EQ(harness.snapshot().depth, 0);
    EXPECT_FALSE(harness.snapshot().isProcessing);

    // After a reset, a worker that is not ready is restarted at once, without a grace period.
    harness.worker.ready = false;
    harness.await(harness.queue->resetCircuitBreaker());
    EXPECT_TRUE(harness.logs.contains("[InferenceQueue] Circuit breaker reset"));
    EXPECT_FALSE(harness.snapshot().circuitOpen);
    harness.logs.clear();
    EXPECT_EQ(textJob(harness), std::nullopt);
    EXPECT_EQ(healthLines(harness), (std::vector<std::string>{kNotHealthy, kRestarted}));
    EXPECT_EQ(harness.worker.starts, 2);
}

TEST(InferenceQueueHealth, APingOrARestartSetsTheFailureCountBack) {
    QueueHarness harness;
    harness.await(harness.queue->startWorkers());
    failStartups(harness, 4);
    EXPECT_EQ(textJob(harness), std::nullopt);  // the ping answers: count back to 0
    failStartups(harness, 4);
    EXPECT_FALSE(harness.snapshot().circuitOpen);

    harness.worker.ready = false;
    harness.advance(60s);
    EXPECT_EQ(textJob(harness), std::nullopt);  // the restart sets the count back too
    EXPECT_EQ(harness.worker.starts, 2);
    failStartups(harness, 4);
    EXPECT_FALSE(harness.snapshot().circuitOpen);
    failStartups(harness, 1);
    EXPECT_TRUE(harness.snapshot().circuitOpen);
}

TEST(InferenceQueueHealth, ACircuitFoundOpenBeforeAJobFailsItAndDrainsTheRest) {
    QueueHarness harness;
    harness.await(harness.queue->startWorkers());
    harness.worker.jobDuration = 10s;
    auto running = harness.spawn(harness.queue->generateText("first", 8, Priority::normal));
    harness.run();
    auto next = harness.spawn(harness.queue->generateText("second", 8, Priority::normal));
    auto last = harness.submit(Priority::low, "third");
    harness.run();
    failStartups(harness, 5);  // while the first job awaits the worker

    harness.advance(10s);
    EXPECT_EQ(running->value, "reply to first (8)");
    EXPECT_EQ(next->workerError(), InferenceWorkerError::Cause::workerDied);
    EXPECT_EQ(last->workerError(), InferenceWorkerError::Cause::workerDied);
    EXPECT_TRUE(harness.logs.contains(
        "[InferenceQueue] Drained 1 pending entries with error: Python bridge process died unexpectedly"));
    EXPECT_EQ(harness.worker.prompts, std::vector<std::string>{"first"});
    const QueueSnapshot after = harness.snapshot();
    EXPECT_FALSE(after.isProcessing);
    EXPECT_EQ(after.depth, 0);
    EXPECT_TRUE(after.circuitOpen);
}

TEST(InferenceQueueHealth, WithoutRestartAttemptsAnUnhealthyWorkerOpensTheCircuit) {
    QueueHarness harness({.maxRestartAttempts = 0});
    harness.worker.ready = false;
    EXPECT_EQ(textJob(harness), InferenceWorkerError::Cause::workerDied);
    EXPECT_EQ(healthLines(harness),
              (std::vector<std::string>{
                  kNotHealthy, "[InferenceQueue] FATAL: All restart attempts exhausted — circuit open"}));
    EXPECT_EQ(harness.worker.starts, 0);
    EXPECT_TRUE(harness.snapshot().circuitOpen);
}

TEST(InferenceQueueHealth, AWorkerThatOutlivesItsQueueReportsToNobody) {
    QueueHarness harness;
    harness.await(harness.queue->startWorkers());
    harness.queue.reset();
    harness.logs.clear();
    harness.await(harness.worker.reportStartupFailure());
    EXPECT_TRUE(healthLines(harness).empty());
}

}  // namespace
}  // namespace orvalen::analysis::testing
