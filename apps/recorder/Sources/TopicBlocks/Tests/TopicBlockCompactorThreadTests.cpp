// TopicBlockCompactorThreadTests.cpp: the compactor under the recorder's real concurrency, for
// ThreadSanitizer: produceWork() and flush() called at once from coroutines on a pool of threads,
// with a model whose replies come back through other threads. One compaction must run at a time
// and every raw block must be absorbed exactly once.
#include <TopicBlocks/TopicBlockCompactor.h>

#include "TopicBlockTestDatabase.h"

#include <TopicBlocks/TopicBlockStore.sqlite.adapter.h>

#include <OrvalenFoundation/Clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace orvalen::topicblocks {
namespace {

using testing::BlockRow;
using testing::TopicBlockTestDatabase;

// Answers nothing a group can be read from (so the fallback groups every chunk) after bouncing
// through another strand of the pool a few times, which frees the compactor's strand meanwhile.
class ThreadHoppingTextGeneration final : public PrioritizedTextGeneration {
public:
    explicit ThreadHoppingTextGeneration(Executor pool) : elsewhere_(asio::make_strand(std::move(pool))) {}

    std::atomic<int> requests = 0;
    std::atomic<int> mostInFlight = 0;

    asio::awaitable<std::string> generate(std::string, int, analysis::InferenceQueue::Priority) override {
        ++requests;
        const int now = ++inFlight_;
        int most = mostInFlight.load();
        while (now > most && !mostInFlight.compare_exchange_weak(most, now)) {
        }
        for (int i = 0; i < 3; ++i) {
            co_await asio::post(elsewhere_, asio::use_awaitable);
        }
        --inFlight_;
        co_return "";
    }

private:
    Strand elsewhere_;
    std::atomic<int> inFlight_ = 0;
};

asio::awaitable<void> produceUntilNothingIsLeft(TopicBlockCompactor& compactor) {
    // Not `while (co_await ...)`: GCC 12 miscompiles a co_await in a loop condition.
    for (;;) {
        const bool worked = co_await compactor.produceWork();
        if (!worked) {
            co_return;
        }
    }
}

TEST(TopicBlockCompactorThreads, CallsFromManyThreadsCompactEachBlockOnce) {
    TopicBlockTestDatabase database;
    constexpr int kBlocks = 60;
    const double start = 1'743'321'600;  // 2025-03-30 10:00 in Berlin; blocks of 5 minutes every 10
    for (int i = 0; i < kBlocks; ++i) {
        database.insert(BlockRow("R" + std::to_string(i), start + 600 * i, start + 600 * i + 300)
                            .withApps({i % 3 == 0 ? "Code" : "Mail"}),
                        1);
    }
    Runtime runtime(4);
    SQLiteTopicBlockStore store(runtime.executor(), database.path());
    ThreadHoppingTextGeneration model(runtime.executor());
    TopicBlockCompactor compactor(runtime.executor(), store, model, 1, 4, systemClock(),
                                  std::make_unique<LocalCalendar>("Europe/Berlin", "en_US"));

    constexpr int kCallers = 8;
    std::atomic<int> finished = 0;
    std::atomic<int> failed = 0;
    std::promise<void> allDone;
    const auto done = [&](std::exception_ptr error) {
        failed += error ? 1 : 0;
        if (++finished == kCallers) {
            allDone.set_value();
        }
    };
    for (int caller = 0; caller < kCallers; ++caller) {
        if (caller % 2 == 0) {
            asio::co_spawn(runtime.executor(), produceUntilNothingIsLeft(compactor), done);
        } else {
            asio::co_spawn(runtime.executor(), compactor.flush(start, start + 600 * kBlocks), done);
        }
    }
    ASSERT_EQ(allDone.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(model.mostInFlight, 1);
    EXPECT_GE(model.requests, kBlocks / 4);

    std::promise<void> closed;
    asio::co_spawn(runtime.executor(), store.close(), [&](std::exception_ptr) { closed.set_value(); });
    ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    const auto& db = database.read();
    EXPECT_EQ(database.pendingIds(), "");
    EXPECT_EQ(db.integer("SELECT SUM(observation_count) FROM topic_blocks"), kBlocks);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observations"), kBlocks);
    EXPECT_EQ(
        db.integer("SELECT COUNT(*) FROM observations WHERE tb_id NOT IN (SELECT id FROM topic_blocks)"), 0);
}

}  // namespace
}  // namespace orvalen::topicblocks
