// InferenceQueueDemandTests.cpp: the demand loops that ask producers for work, paced by the energy
// policy: their exact delays for work, no work, skip and failure, their wake-up, their end, and a
// producer that submits back into the queue from inside its demand call.
#include <Analysis/InferenceQueue.h>

#include "QueueHarness.h"

#include <gtest/gtest.h>

namespace orvalen::analysis::testing {
namespace {

using namespace std::chrono_literals;
using ProducerOutcome = ScriptedProducer::Outcome;

// Runs the loop, waking each of its sleeps at its deadline, until the producer was asked `calls`
// times.
void driveUntil(QueueHarness& harness, const ScriptedProducer& producer, std::size_t calls) {
    harness.run();
    for (int guard = 0; producer.calls.size() < calls && guard < 200; ++guard) {
        ASSERT_TRUE(harness.clock.advanceToNextDeadline()) << "the loop stopped sleeping and asking";
        harness.run();
    }
}

TEST(InferenceQueueDemand, WaitsBetweenCallsAsThePolicyAndTheYieldOfWorkSay) {
    struct Case {
        const char* name;
        JobType type;
        DemandRate rate;
        std::deque<ProducerOutcome> script;
        ProducerOutcome otherwise;
        std::vector<double> gaps;  // seconds before each call, the first from registration
    };
    const Case cases[] = {
        {"no work under immediate doubles from 2 s up to the 120 s ceiling",
         JobType::vlm,
         DemandRate::immediate(),
         {},
         ProducerOutcome::noWork,
         {0, 2, 4, 8, 16, 32, 64, 120, 120}},
        {"no work under after(5) doubles from 5 s",
         JobType::vlm,
         DemandRate::after(Seconds(5)),
         {},
         ProducerOutcome::noWork,
         {5, 10, 20, 40, 80, 120, 120}},
        {"the text loop's ceiling is 300 s",
         JobType::llm,
         DemandRate::after(Seconds(5)),
         {},
         ProducerOutcome::noWork,
         {5, 10, 20, 40, 80, 160, 300, 300}},
        {"work under immediate: again after 0.75 s",
         JobType::vlm,
         DemandRate::immediate(),
         {},
         ProducerOutcome::work,
         {0, 0.75, 0.75, 0.75}},
        {"work under after(5): again after 5 s",
         JobType::vlm,
         DemandRate::after(Seconds(5)),
         {},
         ProducerOutcome::work,
         {5, 5, 5}},
        {"work brings a stretched interval back down, no work doubles it again",
         JobType::vlm,
         DemandRate::immediate(),
         {ProducerOutcome::noWork, ProducerOutcome::noWork, ProducerOutcome::work},
         ProducerOutcome::noWork,
         {0, 2, 4, 0.75, 1.5, 3}},
        {"a failure pauses 10 s and starts the interval again",
         JobType::vlm,
         DemandRate::immediate(),
         {ProducerOutcome::noWork, ProducerOutcome::noWork, ProducerOutcome::fails},
         ProducerOutcome::noWork,
         {0, 2, 4, 10, 2}},
        {"a failure under after(5): 10 s pause, then the policy's 5 s",
         JobType::vlm,
         DemandRate::after(Seconds(5)),
         {ProducerOutcome::fails},
         ProducerOutcome::noWork,
         {5, 15, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueHarness harness;
        harness.policy.rates.insert_or_assign(c.type, c.rate);
        ScriptedProducer producer(harness.clock);
        producer.script = c.script;
        producer.otherwise = c.otherwise;
        const auto start = harness.clock.now();
        harness.await(harness.queue->registerProducer(producer, c.type));
        driveUntil(harness, producer, c.gaps.size());
        EXPECT_EQ(producer.gaps(start), c.gaps);
        harness.await(harness.queue->stopWorkers());
    }
}

TEST(InferenceQueueDemand, TracesEachRoundOfTheLoop) {
    QueueHarness harness;
    ScriptedProducer producer(harness.clock);
    producer.script = {ProducerOutcome::noWork, ProducerOutcome::fails};
    harness.await(harness.queue->registerProducer(producer, JobType::vlm));
    EXPECT_TRUE(harness.logs.contains("[InferenceQueue] Registered vlm producer — demand loop started"));
    driveUntil(harness, producer, 2);
    harness.policy.rates.insert_or_assign(JobType::vlm, DemandRate::after(Seconds(5)));
    driveUntil(harness, producer, 3);
    EXPECT_EQ(harness.traces(),
              (std::vector<std::string>{
                  "[trace] InferenceQueue: [vlm] rate=.immediate — sleeping for 0.000000s",
                  "[trace] InferenceQueue: [vlm] produceWork() completed: didWork=false -> new "
                  "currentInterval=2.000000s",
                  "[trace] InferenceQueue: [vlm] rate=.immediate — sleeping for 2.000000s",
                  "[trace] InferenceQueue: [vlm] produceWork() failed — backing off 10.0s",
                  "[trace] InferenceQueue: [vlm] rate=.after(5.000000) — sleeping for 5.000000s",
                  "[trace] InferenceQueue: [vlm] produceWork() completed: didWork=false -> new "
                  "currentInterval=10.000000s",
                  "[trace] InferenceQueue: [vlm] rate=.after(5.000000) — sleeping for 10.000000s",
              }));
    harness.await(harness.queue->stopWorkers());
}

TEST(InferenceQueueDemand, SkipAsksThePolicyAgainAfterSixtySecondsWithoutProducing) {
    QueueHarness harness;
    harness.policy.rates.insert_or_assign(JobType::vlm, DemandRate::skip());
    ScriptedProducer producer(harness.clock);
    harness.await(harness.queue->registerProducer(producer, JobType::vlm));
    harness.run();
    EXPECT_EQ(harness.clock.requestedDelays(), std::vector<Clock::Duration>{60s});
    harness.advance(60s);
    EXPECT_EQ(harness.policy.rateQuestions, 2);
    EXPECT_EQ(harness.clock.requestedDelays(), std::vector<Clock::Duration>{60s});
    EXPECT_TRUE(producer.calls.empty());
    EXPECT_EQ(harness.traces()[0], "[trace] InferenceQueue: [vlm] rate=.skip — sleeping for 60.0s");

    // When the policy relents, the producer is asked at once.
    harness.policy.rates.insert_or_assign(JobType::vlm, DemandRate::immediate());
    harness.advance(60s);
    EXPECT_EQ(producer.calls.size(), 1u);
    harness.await(harness.queue->stopWorkers());
}

TEST(InferenceQueueDemand, HeavyWorkCompletedWakesOnlyTheTextLoop) {
    QueueHarness harness;
    harness.policy.rates = {{JobType::vlm, DemandRate::after(Seconds(5))},
                            {JobType::llm, DemandRate::skip()}};
    ScriptedProducer frames(harness.clock);
    harness.await(harness.queue->registerProducer(frames, JobType::vlm));
    harness.run();

    // No text loop: nothing changes.
    harness.await(harness.queue->signalHeavyWorkCompleted());
    harness.run();
    EXPECT_EQ(harness.clock.requestedDelays(), std::vector<Clock::Duration>{5s});
    EXPECT_TRUE(frames.calls.empty());

    ScriptedProducer text(harness.clock);
    harness.await(harness.queue->registerProducer(text, JobType::llm));
    harness.run();
    EXPECT_EQ(harness.clock.requestedDelays(), (std::vector<Clock::Duration>{5s, 60s}));
    harness.await(harness.queue->signalHeavyWorkCompleted());
    harness.run();
    // The text producer ran once although the policy said skip; the frame loop still sleeps.
    EXPECT_EQ(text.calls.size(), 1u);
    EXPECT_TRUE(frames.calls.empty());
    EXPECT_EQ(harness.clock.requestedDelays(), (std::vector<Clock::Duration>{5s, 60s}));
    const auto traces = harness.traces();
    EXPECT_NE(std::find(traces.begin(), traces.end(),
                        "[trace] InferenceQueue: [llm] sleep interrupted, waking up immediately"),
              traces.end());
    harness.await(harness.queue->stopWorkers());
}

TEST(InferenceQueueDemand, StoppingTheWorkersEndsASleepingLoopQuietly) {
    QueueHarness harness;
    harness.policy.rates.insert_or_assign(JobType::vlm, DemandRate::after(Seconds(5)));
    ScriptedProducer producer(harness.clock);
    harness.await(harness.queue->registerProducer(producer, JobType::vlm));
    harness.run();
    ASSERT_EQ(harness.clock.sleeperCount(), 1u);
    harness.await(harness.queue->stopWorkers());
    harness.run();
    EXPECT_EQ(harness.clock.sleeperCount(), 0u);
    harness.advance(1h);
    EXPECT_TRUE(producer.calls.empty());
    EXPECT_TRUE(harness.logs.messagesStartingWith("[InferenceQueue] Demand loop exited").empty());
    EXPECT_TRUE(harness.logs.contains("[InferenceQueue] All workers stopped"));
}

TEST(InferenceQueueDemand, AProducerSubmittingIntoTheQueueRunsWithoutDeadlock) {
    QueueHarness harness;
    SubmittingProducer producer(*harness.queue);
    harness.await(harness.queue->registerProducer(producer, JobType::vlm));
    harness.run();
    EXPECT_EQ(producer.replies, std::vector<std::string>{"reply to batch 1 (64)"});
    harness.advance(750ms);
    harness.advance(750ms);
    EXPECT_EQ(producer.replies, (std::vector<std::string>{"reply to batch 1 (64)", "reply to batch 2 (64)",
                                                          "reply to batch 3 (64)"}));
    EXPECT_EQ(harness.snapshot().realtimeStreak, 3);
    harness.await(harness.queue->stopWorkers());
}

TEST(InferenceQueueDemand, StoppingDuringAProducerCallEndsTheLoopWhenTheCallEnds) {
    // The producer's job has started: it runs to its end, the call returns, the loop says goodbye.
    {
        QueueHarness harness;
        harness.worker.jobDuration = 10s;
        SubmittingProducer producer(*harness.queue);
        harness.await(harness.queue->registerProducer(producer, JobType::vlm));
        harness.run();
        ASSERT_EQ(harness.snapshot().currentJobLabel, "text_infer");
        harness.await(harness.queue->stopWorkers());
        harness.advance(10s);
        EXPECT_EQ(producer.replies, std::vector<std::string>{"reply to batch 1 (64)"});
        EXPECT_EQ(harness.logs.messagesStartingWith("[InferenceQueue] Demand loop exited"),
                  std::vector<std::string>{"[InferenceQueue] Demand loop exited for vlm"});
        harness.advance(1h);
        EXPECT_EQ(producer.calls, 1);
    }
    // The producer's job still waits: it is cancelled, the call throws the cancellation, and the
    // loop ends without a line.
    {
        QueueHarness harness;
        auto blocker = harness.submit(Priority::critical, "blocker", 10s);
        harness.run();
        SubmittingProducer producer(*harness.queue);
        harness.await(harness.queue->registerProducer(producer, JobType::vlm));
        harness.run();
        ASSERT_EQ(harness.snapshot().depth, 1);
        harness.await(harness.queue->stopWorkers());
        harness.run();
        EXPECT_TRUE(isCancellation(producer.lastError));
        EXPECT_EQ(harness.snapshot().depth, 0);
        harness.advance(10s);
        EXPECT_EQ(blocker->value, "done blocker");
        EXPECT_TRUE(harness.logs.messagesStartingWith("[InferenceQueue] Demand loop exited").empty());
        EXPECT_TRUE(producer.replies.empty());
    }
}

}  // namespace
}  // namespace orvalen::analysis::testing
