// QueuedTextGenerationTests.cpp: text requests become queue jobs at the instance's priority and
// take their turn among the frame batches.
#include <Analysis/QueuedTextGeneration.h>

#include "QueueHarness.h"

#include <gtest/gtest.h>

namespace orvalen::analysis::testing {
namespace {

using namespace std::chrono_literals;

std::vector<store::DbFrame> batch(const std::string& id) {
    std::vector<store::DbFrame> frames(1);
    frames[0].id = id;
    return frames;
}

TEST(QueuedTextGeneration, AQuestionWaitsForTheRunningBatchAndAWaitingOne) {
    QueueHarness harness;
    harness.worker.jobDuration = 5s;
    const QueuedTextGeneration question(*harness.queue, Priority::critical);
    auto first = harness.spawn(harness.queue->analyzeFrames(batch("A")));
    harness.run();
    auto answer = harness.spawn(QueuedTextGeneration(question).generate("what was I doing?", 180));
    auto second = harness.spawn(harness.queue->analyzeFrames(batch("B")));
    harness.run();
    for (int i = 0; i < 3; ++i) {
        harness.advance(5s);
    }
    EXPECT_EQ(harness.worker.prompts, (std::vector<std::string>{"frame A", "frame B", "what was I doing?"}));
    EXPECT_EQ(answer->value, "reply to what was I doing? (180)");
    EXPECT_TRUE(first->value && second->value);
}

TEST(QueuedTextGeneration, RequestsOfOnePriorityRunInTheOrderTheyWereMade) {
    QueueHarness harness;
    harness.worker.jobDuration = 1s;
    QueuedTextGeneration probe(*harness.queue, Priority::normal);
    auto blocker = harness.submit(Priority::critical, "blocker", 1s);
    harness.run();
    auto one = harness.spawn(probe.generate("one", 10));
    auto two = harness.spawn(probe.generate("two", 10));
    harness.run();
    for (int i = 0; i < 3; ++i) {
        harness.advance(1s);
    }
    EXPECT_EQ(harness.worker.prompts, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(two->value, "reply to two (10)");
}

TEST(QueuedTextGeneration, FailsAtOnceWhileTheCircuitIsOpen) {
    QueueHarness harness({.maxRestartAttempts = 0});
    harness.worker.ready = false;
    QueuedTextGeneration question(*harness.queue, Priority::critical);
    auto opening = harness.spawn(question.generate("opens the circuit", 10));
    harness.run();
    ASSERT_EQ(opening->workerError(), InferenceWorkerError::Cause::workerDied);
    auto refused = harness.spawn(question.generate("refused", 10));
    harness.run();
    EXPECT_EQ(refused->workerError(), InferenceWorkerError::Cause::workerDied);
    EXPECT_TRUE(harness.worker.prompts.empty());
}

}  // namespace
}  // namespace orvalen::analysis::testing
