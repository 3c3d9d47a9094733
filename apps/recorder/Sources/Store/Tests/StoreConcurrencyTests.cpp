// StoreConcurrencyTests.cpp: the stores under the recorder's real concurrency: actor stores called at
// once from coroutines on several pool threads (their calls must queue, never interleave inside a
// transaction), the capture's and the analyzer's frame stores writing the same file from two
// threads through their own connections, and a frame store closed from one thread while another
// is inside its calls, as happens at quit; and a store opened while another connection holds the
// database's lock.
#include <Store/EntityStore.sqlite.adapter.h>
#include <Store/FrameStore.sqlite.adapter.h>
#include <Store/ObservationStore.sqlite.adapter.h>
#include <Store/StoreConnection.h>

#include "StoreTestDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace orvalen::store {
namespace {

using testing::claimedFrame;
using testing::frameAt;
using testing::MigratedDatabase;
using testing::RawDatabase;

// Parameters by value: the coroutine outlives the loop iteration that starts it. (Lists are built
// before co_await: GCC 12 rejects braced lists of temporaries inside a coroutine.)
asio::awaitable<void> workerRounds(ObservationStore& observations, EntityStore& entityStore, int worker,
                                   int rounds) {
    for (int round = 0; round < rounds; ++round) {
        const std::string prefix = "W" + std::to_string(worker) + "R" + std::to_string(round);
        const double time = worker * 100 + round;
        std::vector<FrameDescription> descriptions(2);
        descriptions[0].description = "first of " + prefix;
        descriptions[1].description = "second of " + prefix;
        std::vector<DbFrame> frames;
        frames.push_back(claimedFrame(prefix + "a", time));
        frames.push_back(claimedFrame(prefix + "b", time));
        const std::vector<std::string> ids = co_await observations.saveObservations(frames, descriptions);
        std::vector<ExtractedEntity> found(2);
        found[0] = {"app", "Editor", 0.9};
        found[1] = {"person", prefix, 0.8};
        co_await entityStore.saveEntities(ids[0], found);
        co_await observations.markEntityExtractionAttempted(ids);
    }
}

// A store opening while another connection holds the database's lock (here a writer of a
// database not yet in WAL mode, as a reader can during the first open after a crash) waits for it
// within the busy timeout instead of failing its start.
TEST(StoreConcurrency, AConnectionOpenedWhileTheDatabaseIsLockedWaitsForTheLock) {
    ::orvalen::testing::TemporaryHome home;
    const std::filesystem::path path = home.path() / "orvalen.db";
    RawDatabase holder(path.string());
    holder.exec("CREATE TABLE t (x INTEGER); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);");
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.exec("COMMIT");
    });
    OpenFailure failure;
    sqlite3* handle = openStoreConnection(path, failure);
    release.join();
    EXPECT_NE(handle, nullptr) << failure.message;
    sqlite3_close(handle);
}

TEST(StoreConcurrency, ActorStoresSerialiseCallsFromManyThreads) {
    MigratedDatabase database;
    Runtime runtime(4);
    SQLiteObservationStore observations(runtime.executor(), database.path());
    SQLiteEntityStore entityStore(runtime.executor(), database.path());

    constexpr int kWorkers = 8;
    constexpr int kRounds = 10;
    std::atomic<int> finished = 0;
    std::promise<void> allDone;
    std::atomic<bool> failed = false;
    for (int worker = 0; worker < kWorkers; ++worker) {
        asio::co_spawn(runtime.executor(), workerRounds(observations, entityStore, worker, kRounds),
                       [&](std::exception_ptr error) {
                           if (error) {
                               failed = true;
                           }
                           if (++finished == kWorkers) {
                               allDone.set_value();
                           }
                       });
    }
    ASSERT_EQ(allDone.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(failed);

    std::promise<void> closed;
    asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<void> {
            co_await observations.close();
            co_await entityStore.close();
        },
        [&](std::exception_ptr) { closed.set_value(); });
    ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    RawDatabase db(database.path());
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observations"), 2 * kWorkers * kRounds);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observation_entities"), 2 * kWorkers * kRounds);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observation_entity_attempts"), 2 * kWorkers * kRounds);
}

TEST(StoreConcurrency, CaptureAndAnalyzerFrameStoresShareTheFile) {
    MigratedDatabase database;
    constexpr int kFrames = 200;
    SQLiteFrameStore captureStore(database.path());
    SQLiteFrameStore analyzerStore(database.path());

    std::thread capture([&] {
        for (int i = 0; i < kFrames; ++i) {
            captureStore.insertFrame(frameAt("F" + std::to_string(i), i));
        }
    });
    int analysed = 0;
    int emptyClaims = 0;
    while (analysed < kFrames && emptyClaims < 1'000'000) {
        std::vector<std::string> ids;
        for (const DbFrame& frame : analyzerStore.claimFrames(5)) {
            ids.push_back(frame.id);
        }
        emptyClaims += ids.empty() ? 1 : 0;
        analyzerStore.markFramesAnalyzed(ids);
        analysed += static_cast<int>(ids.size());
    }
    capture.join();

    EXPECT_EQ(analysed, kFrames);
    EXPECT_EQ(captureStore.pendingFrameCount(), 0);
    EXPECT_EQ(captureStore.totalFrameCount(), kFrames);
    captureStore.close();
    analyzerStore.close();
}

TEST(StoreConcurrency, AFrameStoreClosedDuringAnotherThreadsCallsEndsThemCleanly) {
    MigratedDatabase database;
    SQLiteFrameStore analyzerStore(database.path());
    std::atomic<int> cycles = 0;
    std::atomic<bool> closed = false;
    std::string lastFailure;
    int callsAfterClose = 0;
    std::thread analyzer([&] {
        // The analyzer's cycle, until a few calls after the close have failed.
        for (int i = 0; callsAfterClose < 5; ++i) {
            const bool wasClosed = closed;
            try {
                analyzerStore.insertFrame(frameAt("F" + std::to_string(i), i));
                std::vector<std::string> ids;
                for (const DbFrame& frame : analyzerStore.claimFrames(5)) {
                    ids.push_back(frame.id);
                }
                analyzerStore.markFramesAnalyzed(ids);
                analyzerStore.markFrameFailed("F" + std::to_string(i));
                analyzerStore.pendingFrameCount();
                ++cycles;
            } catch (const FrameStoreError& error) {
                lastFailure = error.message();
            }
            callsAfterClose += wasClosed ? 1 : 0;
        }
    });
    while (cycles < 20) {
        std::this_thread::yield();
    }
    analyzerStore.close();
    closed = true;
    analyzer.join();

    EXPECT_EQ(lastFailure, "connection is closed");
    EXPECT_THROW(analyzerStore.claimFrames(5), FrameStoreError);
    EXPECT_THROW(analyzerStore.insertFrame(frameAt("late", 1)), FrameStoreError);
    // What the calls wrote before the close is in the file.
    EXPECT_GE(RawDatabase(database.path()).integer("SELECT COUNT(*) FROM frames"), 20);
}

}  // namespace
}  // namespace orvalen::store
