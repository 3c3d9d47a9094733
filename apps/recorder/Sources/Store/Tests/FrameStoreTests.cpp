// FrameStoreTests.cpp: the frame store on a real migrated database: the claim order, the analysis
// state machine through three failures, the counts, the schema refusal and calls after close().
#include <Store/FrameStore.sqlite.adapter.h>

#include "StoreTestDatabase.h"

#include <OrvalenTestSupport/SmallDisk.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvalen::store {
namespace {

using orvalen::testing::ScopedLogCapture;
using testing::frameAt;
using testing::MigratedDatabase;
using testing::RawDatabase;

std::vector<std::string> idsOf(const std::vector<DbFrame>& frames) {
    std::vector<std::string> ids;
    for (const DbFrame& frame : frames) {
        ids.push_back(frame.id);
    }
    return ids;
}

class FrameStoreTest : public ::testing::Test {
protected:
    void TearDown() override { store.close(); }
    MigratedDatabase database;
    SQLiteFrameStore store{database.path()};
};

TEST_F(FrameStoreTest, ClaimsTheOldestWaitingFramesWithoutTakingThem) {
    EXPECT_TRUE(store.claimFrames(5).empty());
    for (int i = 7; i >= 1; --i) {  // inserted newest first: the claim orders by time, not by insertion
        store.insertFrame(frameAt("F" + std::to_string(i), 1000.0 + i));
    }
    const std::vector<DbFrame> claimed = store.claimFrames(5);
    EXPECT_EQ(idsOf(claimed), (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5"}));
    EXPECT_EQ(idsOf(store.claimFrames(5)), idsOf(claimed));

    const FrameMetadata expected = frameAt("F1", 1001.0);
    const DbFrame& first = claimed.front();
    EXPECT_EQ(first.displayId, expected.displayId);
    EXPECT_EQ(first.capturedAt, expected.capturedAt);
    EXPECT_DOUBLE_EQ(first.timestamp, expected.timestamp);
    EXPECT_EQ(first.imagePath, expected.imagePath);
    EXPECT_EQ(first.phash, expected.phash);
    EXPECT_EQ(first.width, 960);
    EXPECT_EQ(first.height, 540);
    EXPECT_EQ(first.retryCount, 0);
    EXPECT_EQ(store.pendingFrameCount(), 7);
}

TEST_F(FrameStoreTest, ListsTheImagePathsOfTheRowsFromAGivenTime) {
    EXPECT_TRUE(store.imagePathsSince(0).empty());
    store.insertFrame(frameAt("A", 1000.5));
    store.insertFrame(frameAt("B", 1001.0));
    store.insertFrame(frameAt("C", 1002.25));
    const auto pathsSince = [&](double timestamp) {
        std::vector<std::string> paths = store.imagePathsSince(timestamp);
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_EQ(pathsSince(1001.0), (std::vector<std::string>{"/frames/B.jpg", "/frames/C.jpg"}));
    EXPECT_EQ(pathsSince(1002.5), std::vector<std::string>{});
    EXPECT_EQ(pathsSince(0).size(), 3u);
}

TEST_F(FrameStoreTest, ThirdFailureGivesTheFrameUp) {
    store.insertFrame(frameAt("A", 1.0));
    store.insertFrame(frameAt("B", 2.0));
    RawDatabase db(database.path());
    const struct {
        int failures;
        std::string claimed;  // ids claimed after that many failures of A
        std::int32_t retryCountOfA;
        std::string stateOfA;  // analyzed,retry_count
        std::int64_t pending;
    } steps[] = {
        {1, "A,B", 1, "0,1", 2},
        {2, "A,B", 2, "0,2", 2},
        {3, "B", -1, "2,3", 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.failures);
        store.markFrameFailed("A");
        const std::vector<DbFrame> claimed = store.claimFrames(5);
        std::string ids;
        for (const DbFrame& frame : claimed) {
            ids += (ids.empty() ? "" : ",") + frame.id;
            if (frame.id == "A") {
                EXPECT_EQ(frame.retryCount, step.retryCountOfA);
            }
        }
        EXPECT_EQ(ids, step.claimed);
        EXPECT_EQ(db.text("SELECT analyzed || ',' || retry_count FROM frames WHERE id = 'A'"), step.stateOfA);
        EXPECT_EQ(store.pendingFrameCount(), step.pending);
    }
    EXPECT_EQ(store.totalFrameCount(), 2);
}

TEST_F(FrameStoreTest, AnalysedFramesLeaveThePoolAndKeepTheirRetryCount) {
    store.insertFrame(frameAt("A", 1.0));
    store.insertFrame(frameAt("B", 2.0));
    store.markFrameFailed("A");
    store.markFramesAnalyzed({"A", "no-such-frame"});
    store.markFramesAnalyzed({});

    EXPECT_EQ(store.pendingFrameCount(), 1);
    EXPECT_EQ(store.totalFrameCount(), 2);
    EXPECT_EQ(idsOf(store.claimFrames(5)), std::vector<std::string>{"B"});
    EXPECT_EQ(
        RawDatabase(database.path()).text("SELECT analyzed || ',' || retry_count FROM frames WHERE id = 'A'"),
        "1,1");
}

TEST_F(FrameStoreTest, ReleasingOnlyLogs) {
    store.insertFrame(frameAt("A", 1.0));
    ScopedLogCapture logs;
    store.releaseFrames({"A", "B", "C"});
    store.releaseFrames({});
    EXPECT_EQ(logs.messages(), std::vector<std::string>{
                                   "[FrameStore] Released 3 frames back to pool (bridge crash recovery)"});
    EXPECT_EQ(idsOf(store.claimFrames(5)), std::vector<std::string>{"A"});
}

TEST_F(FrameStoreTest, RepeatedIdIsAnInsertError) {
    store.insertFrame(frameAt("A", 1.0));
    try {
        store.insertFrame(frameAt("A", 2.0));
        ADD_FAILURE() << "the insert succeeded";
    } catch (const FrameStoreError& error) {
        EXPECT_EQ(error.kind(), FrameStoreErrorKind::insertFailed);
        EXPECT_STREQ(error.what(), "Frame insert failed: UNIQUE constraint failed: frames.id");
    }
    EXPECT_EQ(store.totalFrameCount(), 1);
}

// A disk that takes no more: the insert's error says so, and capture pauses for it (a small disk of
// the test's own, filled to its last page).
TEST(FrameStoreOnAFullDisk, AnInsertIsADiskFullErrorAndAFaultOfItsOwnIsNot) {
    if (const auto reason = ::orvalen::testing::SmallDisk::unavailableReason()) {
        GTEST_SKIP() << *reason;
    }
    ::orvalen::testing::TemporaryHome home;
    ::orvalen::testing::SmallDisk disk(home.orvalenFolder(), 4'000'000);
    const std::string path = (home.orvalenFolder() / "orvalen.db").string();
    MigrationRunner::run(path, testing::shippedMigrationsDir());
    SQLiteFrameStore store(path);
    store.insertFrame(frameAt("A", 1.0));
    try {
        store.insertFrame(frameAt("A", 2.0));
        ADD_FAILURE() << "the insert succeeded";
    } catch (const FrameStoreError& error) {
        EXPECT_FALSE(error.isDiskFull()) << "a repeated id is no full disk";
    }
    disk.leaveFree(0);
    bool diskFull = false;
    for (int i = 0; i < 200 && !diskFull; ++i) {  // a page or two may be left
        try {
            store.insertFrame(frameAt("F" + std::to_string(i), 10.0 + i));
        } catch (const FrameStoreError& error) {
            EXPECT_EQ(error.kind(), FrameStoreErrorKind::insertFailed);
            EXPECT_STREQ(error.what(), "Frame insert failed: database or disk is full");
            diskFull = error.isDiskFull();
        }
    }
    EXPECT_TRUE(diskFull) << "no insert found the disk full";
}

TEST_F(FrameStoreTest, ClaimThatCannotReadIsAnErrorNotAnEmptyBatch) {
    store.insertFrame(frameAt("A", 1.0));
    ASSERT_EQ(store.claimFrames(5).size(), 1u);  // the kept statement is prepared now
    RawDatabase(database.path()).exec("DROP TABLE frames");
    try {
        store.claimFrames(5);
        ADD_FAILURE() << "the claim succeeded";
    } catch (const FrameStoreError& error) {
        EXPECT_STREQ(error.what(), "Query failed: no such table: frames");
    }
}

TEST_F(FrameStoreTest, CheckpointsAndClosesTwice) {
    store.insertFrame(frameAt("A", 1.0));
    store.claimFrames(5);  // a kept statement must not stop the close
    EXPECT_NO_THROW(store.walCheckpoint());
    store.close();
    store.close();

    const std::string closed = "Query failed: connection is closed";
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"pendingFrameCount", [&] { store.pendingFrameCount(); }},
        {"totalFrameCount", [&] { store.totalFrameCount(); }},
        {"claimFrames", [&] { store.claimFrames(5); }},
        {"markFramesAnalyzed", [&] { store.markFramesAnalyzed({"A"}); }},
        {"markFrameFailed", [&] { store.markFrameFailed("A"); }},
        {"walCheckpoint", [&] { store.walCheckpoint(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "the call succeeded";
        } catch (const FrameStoreError& error) {
            EXPECT_EQ(error.what(), closed);
        }
    }
    try {
        store.insertFrame(frameAt("B", 2.0));
        ADD_FAILURE() << "the insert succeeded";
    } catch (const FrameStoreError& error) {
        EXPECT_STREQ(error.what(), "Frame insert failed: connection is closed");
    }
    EXPECT_NO_THROW(store.markFramesAnalyzed({}));  // nothing to do needs no connection
}

TEST(FrameStoreOpen, RefusesAnOldSchemaAndWhatIsNotADatabase) {
    orvalen::testing::TemporaryHome home;
    const std::string version23 = (home.path() / "v23.db").string();
    RawDatabase(version23).exec("PRAGMA user_version = 23");
    const std::string fresh = (home.path() / "new" / "fresh.db").string();
    const std::string garbage = home.writeFile("garbage.db", std::string(4096, 'x')).string();

    const struct {
        const char* name;
        std::string path;
        FrameStoreErrorKind kind;
        std::string description;
    } cases[] = {
        {"version 23", version23, FrameStoreErrorKind::schemaMismatch,
         "Schema mismatch: version 23, expected 24"},
        {"new file", fresh, FrameStoreErrorKind::schemaMismatch, "Schema mismatch: version 0, expected 24"},
        {"not a database", garbage, FrameStoreErrorKind::queryFailed, "Query failed: file is not a database"},
        {"a folder", home.path().string(), FrameStoreErrorKind::connectionFailed,
         "FrameStore connection failed: unable to open database file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            SQLiteFrameStore store(c.path);
            ADD_FAILURE() << "the store opened";
        } catch (const FrameStoreError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.what(), c.description);
            if (c.kind == FrameStoreErrorKind::schemaMismatch) {
                EXPECT_EQ(error.expected(), 24);
            }
        }
    }
    EXPECT_TRUE(std::filesystem::exists(fresh));  // the folder and file were created
}

}  // namespace
}  // namespace orvalen::store
