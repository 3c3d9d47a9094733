// InferenceQueueThreadTests.cpp: the queue on the recorder's thread pool, with callers on several
// threads at once: every caller is resumed exactly once, producers submit back into the queue from
// their demand calls, and snapshots answer meanwhile. Run under ThreadSanitizer by scripts/test.
#include <Analysis/InferenceQueue.h>

#include "QueueFakes.h"

#include <Foundation/Actor.h>
#include <RecorderTestSupport/ManualTaskClock.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace orvalen::analysis::testing {
namespace {

using namespace std::chrono_literals;
using orvalen::testing::ManualTaskClock;

// The fake worker's counters are not for several threads; this one hops onto its own strand, as
// the bridge adapter does.
class StrandWorker final : public Actor, public InferenceWorker {
public:
    explicit StrandWorker(Executor executor) : Actor(std::move(executor)) {}

    std::atomic<int> jobs = 0;

    asio::awaitable<bool> isReady() override { co_return true; }
    StartupFailedCallback onStartupFailed() const override { return {}; }
    void setOnStartupFailed(StartupFailedCallback) override {}
    asio::awaitable<void> start() override { co_return; }
    asio::awaitable<void> stop() override { co_return; }
    asio::awaitable<bool> ping() override { co_return true; }
    void terminateSync() override {}
    asio::awaitable<std::vector<store::FrameDescription>> analyzeFrames(
        std::vector<store::DbFrame> frames) override {
        return onActor([](StrandWorker* self,
                          std::size_t count) -> asio::awaitable<std::vector<store::FrameDescription>> {
            ++self->jobs;
            co_return std::vector<store::FrameDescription>(count);
        }(this, frames.size()));
    }
    asio::awaitable<std::string> generateText(std::string prompt, int) override {
        return onActor([](StrandWorker* self, std::string prompt) -> asio::awaitable<std::string> {
            EXPECT_TRUE(self->isOnStrand());
            ++self->jobs;
            co_return "reply to " + prompt;
        }(this, std::move(prompt)));
    }
};

// Submits three frame batches at once from inside each demand call, like a busy analyzer.
class FanOutProducer final : public Actor, public WorkProducer {
public:
    FanOutProducer(Executor executor, InferenceQueue& queue) : Actor(std::move(executor)), queue_(queue) {}

    std::atomic<int> batches = 0;

    asio::awaitable<bool> produceWork() override {
        return onActor([](FanOutProducer* self) -> asio::awaitable<bool> {
            using namespace asio::experimental::awaitable_operators;
            co_await (self->batch() && self->batch() && self->batch());
            co_return true;
        }(this));
    }

private:
    asio::awaitable<void> batch() {
        const auto descriptions = co_await queue_.analyzeFrames(std::vector<store::DbFrame>(2));
        EXPECT_EQ(descriptions.size(), 2u);
        ++batches;
    }
    InferenceQueue& queue_;
};

TEST(InferenceQueueThreads, CallersOnManyThreadsAreEachResumedOnce) {
    Runtime runtime(3);
    ManualTaskClock clock;
    FakeEnergyPolicy policy;
    StrandWorker worker(runtime.executor());
    InferenceQueue queue(runtime.executor(), {&worker}, 10, 5, InferenceQueue::defaultRestartDelays(), policy,
                         clock, "/nonexistent/last-bridge-error.json");
    FanOutProducer producer(runtime.executor(), queue);
    std::promise<void> registered;
    asio::co_spawn(runtime.executor(), queue.registerProducer(producer, JobType::vlm),
                   [&](std::exception_ptr) { registered.set_value(); });
    registered.get_future().wait();

    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 25;
    std::atomic<int> answered = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            std::vector<std::future<std::string>> replies;
            for (int i = 0; i < kCallsPerThread; ++i) {
                const auto priority = static_cast<InferenceQueue::Priority>((t + i) % 4);
                const std::string prompt = std::to_string(t) + "/" + std::to_string(i);
                replies.push_back(asio::co_spawn(runtime.executor(), queue.generateText(prompt, 8, priority),
                                                 asio::use_future));
                if (i % 5 == 0) {
                    asio::co_spawn(runtime.executor(), queue.snapshot(), asio::use_future).get();
                }
            }
            for (int i = 0; i < kCallsPerThread; ++i) {
                EXPECT_EQ(replies[i].get(), "reply to " + std::to_string(t) + "/" + std::to_string(i));
                ++answered;
            }
        });
    }
    // Meanwhile the demand loop keeps asking the producer every 0.75 s of the manual clock.
    while (producer.batches < 30) {
        clock.advance(750ms);
        std::this_thread::yield();
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(answered, kThreads * kCallsPerThread);

    asio::co_spawn(runtime.executor(), queue.stopWorkers(), asio::use_future).get();
    // Let the loop finish its round, then nothing may be left queued or running.
    for (int i = 0;
         i < 100 && asio::co_spawn(runtime.executor(), queue.snapshot(), asio::use_future).get().isProcessing;
         ++i) {
        clock.advance(1s);
        std::this_thread::sleep_for(1ms);
    }
    const QueueSnapshot after = asio::co_spawn(runtime.executor(), queue.snapshot(), asio::use_future).get();
    EXPECT_EQ(after.depth, 0);
    EXPECT_FALSE(after.isProcessing);
    EXPECT_EQ(worker.jobs, kThreads * kCallsPerThread + producer.batches);
}

}  // namespace
}  // namespace orvalen::analysis::testing
