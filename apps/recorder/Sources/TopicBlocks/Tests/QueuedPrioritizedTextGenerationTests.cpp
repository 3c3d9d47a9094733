// QueuedPrioritizedTextGenerationTests.cpp: the compactor's model requests through a real inference
// queue with a fake worker: each request keeps its own priority, and the compactor registered as
// the queue's text producer compacts pending blocks when its demand loop asks.
#include <TopicBlocks/PrioritizedTextGeneration.queue.adapter.h>

#include "TopicBlockTestDatabase.h"

#include <Analysis/Tests/QueueHarness.h>
#include <TopicBlocks/TopicBlockCompactor.h>
#include <TopicBlocks/TopicBlockStore.sqlite.adapter.h>

#include <gtest/gtest.h>

namespace orvalen::topicblocks {
namespace {

using namespace std::chrono_literals;
using analysis::testing::QueueHarness;
using Priority = analysis::InferenceQueue::Priority;

TEST(QueuedPrioritizedTextGeneration, EachRequestTakesItsTurnByItsOwnPriority) {
    QueueHarness harness;
    harness.worker.jobDuration = 1s;
    QueuedPrioritizedTextGeneration model(*harness.queue);
    auto blocker = harness.submit(Priority::normal, "blocker", 1s);
    harness.run();
    auto background = harness.spawn(model.generate("background", 4000, Priority::normal));
    auto urgent = harness.spawn(model.generate("urgent", 4000, Priority::critical));
    harness.run();
    for (int i = 0; i < 3; ++i) {
        harness.advance(1s);
    }
    EXPECT_EQ(harness.worker.prompts, (std::vector<std::string>{"urgent", "background"}));
    EXPECT_EQ(urgent->value, "reply to urgent (4000)");
    EXPECT_EQ(background->value, "reply to background (4000)");
}

TEST(QueuedPrioritizedTextGeneration, TheCompactorAsTheQueuesTextProducer) {
    testing::TopicBlockTestDatabase database;
    const double start = 1'743'321'600;
    database.insert(testing::BlockRow("R1", start, start + 300).withApps({"Code"}), 2);
    database.insert(testing::BlockRow("R2", start + 600, start + 900).withApps({"Code"}), 1);
    QueueHarness harness;
    SQLiteTopicBlockStore store(harness.context.get_executor(), database.path());
    QueuedPrioritizedTextGeneration model(*harness.queue);
    TopicBlockCompactor compactor(harness.context.get_executor(), store, model, 2, 10, harness.clock,
                                  std::make_unique<LocalCalendar>("Europe/Berlin", "en_US"));

    harness.await(harness.queue->registerProducer(compactor, capture::JobType::llm));
    // The text loop first asks after the policy's 5 s; the worker's reply holds no group, so the
    // fallback makes one thread of the two blocks that share "Code".
    ASSERT_TRUE(harness.clock.advanceToNextDeadline());
    harness.run();
    ASSERT_EQ(harness.worker.prompts.size(), 1u);
    EXPECT_TRUE(
        harness.worker.prompts[0].starts_with("/no_think\nYou are compacting work activity segments"));
    EXPECT_EQ(database.pendingIds(), "");
    EXPECT_EQ(database.read().text("SELECT observation_count FROM topic_blocks"), "2");
    EXPECT_EQ(database.read().integer(
                  "SELECT COUNT(*) FROM observations WHERE tb_id = (SELECT id FROM topic_blocks)"),
              3);

    // With nothing pending the next asks find no work and never reach the model.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(harness.clock.advanceToNextDeadline());
        harness.run();
    }
    EXPECT_EQ(harness.worker.prompts.size(), 1u);
    harness.await(harness.queue->stopWorkers());
    harness.await(store.close());
}

}  // namespace
}  // namespace orvalen::topicblocks
