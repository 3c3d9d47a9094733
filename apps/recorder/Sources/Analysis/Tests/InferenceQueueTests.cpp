// InferenceQueueTests.cpp: the order in which the inference queue runs its jobs (priority, age and
// the realtime streak), its queue-size log line, cancellation of waiting callers, shutdown, and the
// snapshot taken while a long job runs.
#include <Analysis/InferenceQueue.h>

#include "QueueHarness.h"

#include <OrvalenTestSupport/MapEnvironment.h>

#include <gtest/gtest.h>

#include <map>

namespace orvalen::analysis::testing {
namespace {

using namespace std::chrono_literals;
using orvalen::testing::MapEnvironment;

TEST(InferenceQueue, PriorityRawValuesAndStreakSetting) {
    EXPECT_EQ(InferenceQueue::priorityFromRawValue(0), Priority::critical);
    EXPECT_EQ(InferenceQueue::priorityFromRawValue(1), Priority::realtime);
    EXPECT_EQ(InferenceQueue::priorityFromRawValue(2), Priority::normal);
    EXPECT_EQ(InferenceQueue::priorityFromRawValue(3), Priority::low);
    EXPECT_EQ(InferenceQueue::priorityFromRawValue(-1), std::nullopt);
    EXPECT_EQ(InferenceQueue::priorityFromRawValue(4), std::nullopt);

    const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
        {std::nullopt, 10}, {"", 10},  {"abc", 10}, {"7.5", 10},    {" 4", 10},   {"4", 4},
        {"+4", 4},          {"0", 10}, {"-3", 10},  {"1000", 1000}, {"1001", 10},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.value_or("<unset>"));
        EXPECT_EQ(
            InferenceQueue::realtimeStreakSetting(MapEnvironment({{"ORVALEN_QUEUE_REALTIME_STREAK", value}})),
            expected);
    }
}

// Holds the worker with a long critical job (picking it resets the streak), queues `waiting` in
// this order, then lets everything run and returns the order in which the waiting jobs ran.
std::vector<std::string> runOrder(std::int64_t maxRealtimeStreak,
                                  const std::vector<std::pair<Priority, std::string>>& waiting) {
    QueueHarness harness({.maxRealtimeStreak = maxRealtimeStreak});
    harness.submit(Priority::critical, "blocker", 10s);
    harness.run();
    std::vector<std::shared_ptr<Outcome<std::string>>> outcomes;
    for (const auto& [priority, name] : waiting) {
        outcomes.push_back(harness.submit(priority, name));
    }
    harness.run();
    harness.advance(10s);
    for (const auto& outcome : outcomes) {
        EXPECT_TRUE(outcome->finished && outcome->value);
    }
    auto order = harness.ran;
    order.erase(order.begin());  // the blocker
    return order;
}

TEST(InferenceQueue, RunsRealtimeFirstThenByPriorityAndAge) {
    struct Case {
        const char* name;
        std::int64_t maxStreak;
        std::vector<std::pair<Priority, std::string>> waiting;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"realtime before critical while the streak is below its limit",
         10,
         {{Priority::critical, "c"}, {Priority::realtime, "r"}},
         {"r", "c"}},
        {"critical before normal before low without realtime work",
         10,
         {{Priority::low, "l"}, {Priority::normal, "n"}, {Priority::critical, "c"}},
         {"c", "n", "l"}},
        {"equal priority: oldest first",
         10,
         {{Priority::normal, "n1"}, {Priority::normal, "n2"}},
         {"n1", "n2"}},
        {"a streak of 0: realtime only when nothing else waits",
         0,
         {{Priority::realtime, "r1"},
          {Priority::low, "l"},
          {Priority::realtime, "r2"},
          {Priority::normal, "n"}},
         {"n", "l", "r1", "r2"}},
        {"after two realtime jobs in a row the most urgent other job goes, then realtime again",
         2,
         {{Priority::realtime, "r1"},
          {Priority::realtime, "r2"},
          {Priority::realtime, "r3"},
          {Priority::low, "l"},
          {Priority::normal, "n"},
          {Priority::realtime, "r4"},
          {Priority::realtime, "r5"}},
         {"r1", "r2", "n", "r3", "r4", "l", "r5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runOrder(c.maxStreak, c.waiting), c.expected);
    }
}

TEST(InferenceQueue, NormalJobRunsAfterTheTenthRealtimeJobInARow) {
    std::vector<std::pair<Priority, std::string>> waiting;
    std::vector<std::string> expected;
    for (int i = 1; i <= 12; ++i) {
        waiting.emplace_back(Priority::realtime, "r" + std::to_string(i));
    }
    waiting.emplace_back(Priority::normal, "n");
    for (int i = 1; i <= 10; ++i) {
        expected.push_back("r" + std::to_string(i));
    }
    expected.insert(expected.end(), {"n", "r11", "r12"});
    EXPECT_EQ(runOrder(10, waiting), expected);
}

TEST(InferenceQueue, TheStreakSurvivesAnEmptyQueue) {
    QueueHarness harness({.maxRealtimeStreak = 2});
    harness.submit(Priority::realtime, "r1");
    harness.run();
    harness.submit(Priority::realtime, "r2", 5s);  // streak 2 while it runs
    harness.run();
    harness.submit(Priority::realtime, "r3");
    harness.submit(Priority::normal, "n");
    harness.run();
    EXPECT_EQ(harness.snapshot().realtimeStreak, 2);
    harness.advance(5s);
    EXPECT_EQ(harness.ran, (std::vector<std::string>{"r1", "r2", "n", "r3"}));
    EXPECT_EQ(harness.snapshot().realtimeStreak, 1);
}

TEST(InferenceQueue, LogsTheQueueSizeWhenItsBucketChanges) {
    QueueHarness harness;
    // Four realtime jobs in a row, the fourth held: the streak is 4 while three jobs queue up.
    for (int i = 1; i <= 3; ++i) {
        harness.submit(Priority::realtime, "warm-up");
        harness.run();
    }
    harness.submit(Priority::realtime, "held", 1s);
    harness.run();
    harness.logs.clear();
    harness.submit(Priority::realtime, "r");
    harness.run();
    harness.submit(Priority::normal, "n1");
    harness.run();
    harness.submit(Priority::normal, "n2");
    harness.run();
    EXPECT_EQ(harness.logs.messagesStartingWith("[InferenceQueue] size="),
              (std::vector<std::string>{
                  "[InferenceQueue] size=1/10 (10%) critical=0 realtime=1 normal=0 streak=4",
                  "[InferenceQueue] size=3/10 (30%) critical=0 realtime=1 normal=2 streak=4",
              }));

    // The held job ends: the queue shrinks to bucket 1, then empties less than 2 s after that line,
    // which writes no line of its own.
    harness.logs.clear();
    harness.advance(1s);
    EXPECT_EQ(
        harness.logs.messagesStartingWith("[InferenceQueue] size="),
        std::vector<std::string>{"[InferenceQueue] size=2/10 (20%) critical=0 realtime=0 normal=2 streak=5"});

    // Emptying 2 s or more after the last line writes one.
    harness.logs.clear();
    harness.submit(Priority::low, "l1", 3s);
    harness.run();
    harness.submit(Priority::low, "l2");
    harness.run();
    harness.advance(3s);
    EXPECT_EQ(harness.logs.messagesStartingWith("[InferenceQueue] size="),
              (std::vector<std::string>{
                  "[InferenceQueue] size=1/10 (10%) critical=0 realtime=0 normal=0 streak=0",
                  "[InferenceQueue] size=1/10 (10%) critical=0 realtime=0 normal=0 streak=0",
                  "[InferenceQueue] size=0/10 (0%) critical=0 realtime=0 normal=0 streak=0",
              }));
}

TEST(InferenceQueue, QueueSizeBucketsAboveTheReferenceAndWithoutOne) {
    {
        QueueHarness harness;
        harness.submit(Priority::critical, "held", 1s);
        harness.run();
        harness.logs.clear();
        for (int i = 0; i < 11; ++i) {
            harness.submit(Priority::low, "l");
            harness.run();
        }
        const auto lines = harness.logs.messagesStartingWith("[InferenceQueue] size=");
        ASSERT_EQ(lines.size(), 5u);  // buckets 1 to 5
        EXPECT_EQ(lines[4], "[InferenceQueue] size=11/10 (110%) critical=0 realtime=0 normal=0 streak=0");
        harness.advance(1s);
    }
    {
        QueueHarness harness({.maxRealtimeStreak = 0});
        harness.submit(Priority::critical, "held", 1s);
        harness.run();
        harness.logs.clear();
        for (int i = 0; i < 3; ++i) {
            harness.submit(Priority::critical, "c");
            harness.run();
        }
        EXPECT_EQ(harness.logs.messagesStartingWith("[InferenceQueue] size="),
                  std::vector<std::string>{
                      "[InferenceQueue] size=1/0 (0%) critical=1 realtime=0 normal=0 streak=0"});
        harness.advance(1s);
    }
}

TEST(InferenceQueue, CancellingAWaitingCallerRemovesItsJob) {
    QueueHarness harness;
    asio::cancellation_signal runningCaller;
    asio::cancellation_signal waitingCaller;
    auto running = harness.submit(Priority::normal, "running", 5s, &runningCaller);
    harness.run();
    auto waiting = harness.submit(Priority::normal, "waiting", 0s, &waitingCaller);
    auto other = harness.submit(Priority::normal, "other");
    harness.run();
    ASSERT_EQ(harness.snapshot().depth, 2);

    waitingCaller.emit(asio::cancellation_type::terminal);
    runningCaller.emit(asio::cancellation_type::terminal);  // its job has started: no effect
    harness.run();
    EXPECT_TRUE(waiting->cancelled());
    EXPECT_EQ(harness.snapshot().depth, 1);
    EXPECT_FALSE(running->finished);

    harness.advance(5s);
    EXPECT_EQ(running->value, "done running");
    EXPECT_EQ(other->value, "done other");
    EXPECT_EQ(harness.ran, (std::vector<std::string>{"running", "other"}));
    EXPECT_TRUE(harness.logs.messagesStartingWith("[InferenceQueue] Cancelled").empty());
}

TEST(InferenceQueue, ACallerCancelledBeforeSubmittingQueuesNothing) {
    QueueHarness harness;
    asio::cancellation_signal cancel;
    bool threw = false;
    asio::co_spawn(
        harness.context,
        [&]() -> asio::awaitable<void> {
            try {
                co_await harness.clock.sleepFor(1h);
            } catch (const asio::system_error&) {
            }
            try {
                co_await harness.queue->submit<std::string>(Priority::critical, "test_job",
                                                            harness.job("late"));
            } catch (const asio::system_error& error) {
                threw = error.code() == asio::error::operation_aborted;
            }
        },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    harness.run();
    cancel.emit(asio::cancellation_type::terminal);
    harness.run();
    EXPECT_TRUE(threw);
    EXPECT_EQ(harness.snapshot(), QueueSnapshot{});
    EXPECT_TRUE(harness.ran.empty());
}

TEST(InferenceQueue, CancelAllHandsEveryWaitingCallerACancellation) {
    QueueHarness harness;
    auto running = harness.submit(Priority::realtime, "running", 5s);
    harness.run();
    harness.await(harness.queue->cancelAll());
    EXPECT_TRUE(harness.logs.messagesStartingWith("[InferenceQueue] Cancelled").empty());  // none waited

    auto first = harness.submit(Priority::normal, "first");
    auto second = harness.submit(Priority::low, "second");
    harness.run();
    harness.await(harness.queue->cancelAll());
    EXPECT_TRUE(first->cancelled());
    EXPECT_TRUE(second->cancelled());
    EXPECT_TRUE(harness.logs.contains("[InferenceQueue] Cancelled 2 pending entries during shutdown"));
    const QueueSnapshot during = harness.snapshot();
    EXPECT_EQ(during.depth, 0);
    EXPECT_TRUE(during.isProcessing);

    harness.advance(5s);
    EXPECT_EQ(running->value, "done running");
    EXPECT_EQ(harness.ran, std::vector<std::string>{"running"});
    EXPECT_FALSE(harness.snapshot().isProcessing);
}

TEST(InferenceQueue, SnapshotAnswersWhileALongJobRuns) {
    QueueHarness harness;
    harness.worker.jobDuration = 180s;
    auto text = harness.spawn(harness.queue->generateText("what did I do?", 180, Priority::critical));
    harness.run();
    harness.submit(Priority::normal, "n1");
    harness.submit(Priority::low, "l");
    harness.submit(Priority::realtime, "r");
    harness.submit(Priority::normal, "n2");
    harness.run();

    QueueSnapshot expected;
    expected.depth = 4;
    expected.realtime = 1;
    expected.normal = 2;
    expected.critical = 0;
    expected.currentJobLabel = "text_infer";
    expected.isProcessing = true;
    expected.realtimeStreak = 0;
    EXPECT_EQ(harness.snapshot(), expected);
    EXPECT_FALSE(text->finished);

    harness.advance(180s);
    EXPECT_EQ(text->value, "reply to what did I do? (180)");
    EXPECT_EQ(harness.ran, (std::vector<std::string>{"r", "n1", "n2", "l"}));
    EXPECT_EQ(harness.snapshot(), QueueSnapshot{});
}

TEST(InferenceQueue, JobsReachTheFirstWorkerAndTheirErrorsReachOnlyTheirCaller) {
    QueueHarness harness;
    std::vector<store::DbFrame> frames(2);
    frames[0].id = "A";
    frames[1].id = "B";
    auto batch = harness.spawn(harness.queue->analyzeFrames(frames));
    auto failing = harness.spawn(harness.queue->submit<std::string>(
        Priority::realtime, "vlm_infer", []() -> asio::awaitable<std::string> {
            throw InferenceWorkerError::failed("VLM inference error from Python: out of memory");
            co_return "";
        }));
    auto text = harness.spawn(harness.queue->generateText("hello", 12, Priority::low));
    harness.run();
    ASSERT_TRUE(batch->value);
    ASSERT_EQ(batch->value->size(), 2u);
    EXPECT_EQ((*batch->value)[1].description, "seen B");
    EXPECT_EQ(failing->workerError(), InferenceWorkerError::Cause::failed);
    EXPECT_EQ(text->value, "reply to hello (12)");

    QueueHarness withoutWorker({.withWorker = false});
    auto noWorker = withoutWorker.spawn(withoutWorker.queue->generateText("hello", 12, Priority::low));
    auto noWorkerBatch = withoutWorker.spawn(withoutWorker.queue->analyzeFrames(frames));
    withoutWorker.run();
    EXPECT_EQ(noWorker->workerError(), InferenceWorkerError::Cause::notStarted);
    EXPECT_EQ(noWorkerBatch->workerError(), InferenceWorkerError::Cause::notStarted);
    EXPECT_FALSE(withoutWorker.await(withoutWorker.queue->isWorkerReady()));
}

TEST(InferenceQueue, TracesEachJobAsATimedSection) {
    QueueHarness harness;
    harness.submit(Priority::low, "traced");
    harness.run();
    const auto traces = harness.traces();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0], "[trace] Queue Job began: priority=3");
    EXPECT_TRUE(traces[1].starts_with("[trace] Queue Job ended after ")) << traces[1];
}

}  // namespace
}  // namespace orvalen::analysis::testing
