// TopicBlockStoreTests.cpp: the topic-block store on a real migrated database: the upsert that keeps
// creation and compaction times, what each read selects and in which order, the lenient reading of
// classifications and efforts, the one-transaction compaction with a failure injected at each of
// its statements, read and close failures, and the declared housekeeping operations.
#include <TopicBlocks/TopicBlockStore.sqlite.adapter.h>

#include "TopicBlockStoreFixture.h"

#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <functional>

namespace orvalen::topicblocks {
namespace {

using orvalen::testing::ScopedLogCapture;
using testing::BlockRow;

std::string idsOf(const std::vector<TopicBlockForGrouping>& blocks) {
    std::string joined;
    for (const TopicBlockForGrouping& block : blocks) {
        joined += (joined.empty() ? "" : ",") + block.id;
    }
    return joined;
}

TopicBlockInsert insertRecord(const std::string& id, double fromTs, double toTs) {
    return {.id = id,
            .recordingId = std::string(kRecorderRecordingId),
            .contextIds = "[]",
            .classification = R"({"label":"Thread"})",
            .duration = toTs - fromTs,
            .fromTs = fromTs,
            .toTs = toTs,
            .observationCount = 4,
            .effortSeconds = 30};
}

class TopicBlockStoreTest : public testing::TopicBlockStoreFixture {
protected:
    // Every row of both tables, for comparing states before and after a failed call.
    std::string snapshot() const {
        return db().column(
                   "SELECT id || '|' || recording_id || '|' || classification || '|' || duration || '|' || "
                   "from_ts || '|' || to_ts || '|' || observation_count || '|' || IFNULL(effort_seconds, "
                   "'-') || "
                   "'|' || IFNULL(compacted_at, '-') FROM topic_blocks ORDER BY id") +
               " / " + database.observationOwners();
    }
};

TEST_F(TopicBlockStoreTest, SaveRewritesAnExistingBlockAndKeepsItsCreationAndCompactionTimes) {
    run(store.save(insertRecord("tb-1", 100, 160)));
    EXPECT_EQ(
        db().text(
            "SELECT recording_id || '|' || context_ids || '|' || classification || '|' || duration || "
            "'|' || from_ts || '|' || to_ts || '|' || observation_count || '|' || effort_seconds || '|' "
            "|| (compacted_at IS NULL) || '|' || (created_at = datetime(created_at)) FROM topic_blocks"),
        "__recorder__|[]|{\"label\":\"Thread\"}|60.0|100.0|160.0|4|30.0|1|1");

    database.exec("UPDATE topic_blocks SET created_at = '2020-01-01 00:00:00', compacted_at = 999");
    TopicBlockInsert changed{.id = "tb-1",
                             .recordingId = "other",
                             .contextIds = R"(["c"])",
                             .classification = "{}",
                             .duration = 5,
                             .fromTs = 1,
                             .toTs = 6,
                             .observationCount = 9,
                             .effortSeconds = 2.5};
    run(store.save(changed));
    EXPECT_EQ(
        db().text("SELECT recording_id || '|' || context_ids || '|' || classification || '|' || duration || "
                  "'|' || from_ts || '|' || to_ts || '|' || observation_count || '|' || effort_seconds || "
                  "'|' || created_at || '|' || compacted_at FROM topic_blocks"),
        "other|[\"c\"]|{}|5.0|1.0|6.0|9|2.5|2020-01-01 00:00:00|999.0");
    EXPECT_EQ(db().integer("SELECT COUNT(*) FROM topic_blocks"), 1);
}

TEST_F(TopicBlockStoreTest, SaveFailureIsLoggedWithItsResultCode) {
    database.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON topic_blocks BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ScopedLogCapture logs;
    try {
        run(store.save(insertRecord("tb-1", 100, 160)));
        ADD_FAILURE() << "the save succeeded";
    } catch (const TopicBlockStoreError& error) {
        EXPECT_EQ(error.kind(), TopicBlockStoreErrorKind::insertFailed);
        EXPECT_EQ(error.message(), "refused");
        EXPECT_STREQ(error.what(), "TopicBlockStore insert failed: refused");
    }
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{
                  "[TopicBlockStore] save() step FAILED rc=19: refused [SQLITE_CONSTRAINT=19, "
                  "SQLITE_BUSY=5]"}));
}

TEST_F(TopicBlockStoreTest, EachReadSelectsItsBlocksInItsOrder) {
    const BlockRow rows[] = {
        BlockRow("P1", 100, 200),
        BlockRow("P2", 300, 400),
        BlockRow("P3-starts-before", 50, 250),
        BlockRow("P4-ends-after", 350, 450),
        BlockRow("C1", 100, 150).withObservationCount(3).compacted(1),
        BlockRow("C2-ten-seconds", 160, 170).withObservationCount(5).compacted(1),
        BlockRow("C3-two-observations", 180, 190.5).withObservationCount(2).compacted(1),
        BlockRow("C4-starts-before", 90, 200).withObservationCount(5).compacted(1),
        BlockRow("C5-ends-on-to", 390, 400).withObservationCount(3).compacted(1),
        BlockRow("O1", 150, 160).inRecording("meeting-7"),
        BlockRow("O2", 150, 180).withObservationCount(5).compacted(1).inRecording("meeting-7"),
    };
    for (const BlockRow& row : rows) {
        database.insert(row);
    }
    const struct {
        const char* name;
        std::function<asio::awaitable<std::vector<TopicBlockForGrouping>>()> read;
        const char* expected;
    } cases[] = {
        {"substantial compacted blocks inside the range", [&] { return store.findByTimeRange(100, 400); },
         "C1"},
        {"pending blocks inside the range, oldest first",
         [&] { return store.fetchForCompaction(100, 400, 10); }, "P1,P2"},
        {"the limit keeps the oldest", [&] { return store.fetchForCompaction(100, 400, 1); }, "P1"},
        {"without a limit", [&] { return store.fetchForCompaction(100, 400); }, "P1,P2"},
        {"the newest pending blocks first", [&] { return store.fetchNextPendingChunk(10); },
         "P4-ends-after,P2,P1,P3-starts-before"},
        {"the newest pending blocks, limited", [&] { return store.fetchNextPendingChunk(2); },
         "P4-ends-after,P2"},
        {"compacted blocks inside the range, any size", [&] { return store.fetchCompactedAnchors(100, 400); },
         "C1,C2-ten-seconds,C3-two-observations,C5-ends-on-to"},
        {"compacted blocks by id, never pending or of another recording",
         [&] {
             return store.findByIds({"C5-ends-on-to", "P1", "O2", "C1", "missing"});
         },
         "C1,C5-ends-on-to"},
        {"no ids, no blocks", [&] { return store.findByIds({}); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(run(c.read())), c.expected);
    }
    EXPECT_EQ(run(store.count()), 9);
    EXPECT_EQ(run(store.countByCompaction()), (CompactionCounts{.pending = 4, .compacted = 5}));
}

TEST_F(TopicBlockStoreTest, ReadsClassificationsAndEffortsLeniently) {
    using Names = std::vector<std::string>;
    const struct {
        const char* name;
        std::optional<std::string> classification;  // nullopt: the one built from the row's fields
        std::optional<double> storedEffort;
        double effortSeconds;
        const char* activityType;
        const char* label;
        const char* keyDescription;
        Names apps;
        Names topics;
    } cases[] = {
        {"every key",
         std::nullopt,
         120,
         120,
         "coding",
         "Fix parser",
         "Fixed it",
         {"Code", "Terminal"},
         {"C++"}},
        {"no effort reads as the duration", "{}", std::nullopt, 60, "other", "Work Session", "", {}, {}},
        {"zero effort reads as the duration", "[]", 0, 60, "other", "Work Session", "", {}, {}},
        {"negative effort reads as the duration", "not json", -5, 60, "other", "Work Session", "", {}, {}},
        {"a number among the apps, keys of other types",
         R"({"apps":["Code",3],"topics":"C++","label":7,"activity_type":"reading","key_description":null})",
         30,
         30,
         "reading",
         "Work Session",
         "",
         {},
         {}},
        {"text that is not UTF-8", "{\"label\":\"\xff\"}", 30, 30, "other", "Work Session", "", {}, {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const double start = 1000.0 * static_cast<double>(i + 1);
        database.insert(BlockRow("B" + std::to_string(i), start, start + 60)
                            .withObservationCount(static_cast<std::int64_t>(i))
                            .withApps({"Code", "Terminal"})
                            .withLabel("Fix parser")
                            .withDescription("Fixed it")
                            .withTopics({"C++"})
                            .withEffort(cases[i].storedEffort)
                            .withClassification(cases[i].classification));
    }
    const std::vector<TopicBlockForGrouping> blocks = run(store.fetchForCompaction(0, 1e9));
    ASSERT_EQ(blocks.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const TopicBlockForGrouping& block = blocks[i];
        EXPECT_EQ(block.id, "B" + std::to_string(i));
        EXPECT_EQ(block.recordingId, "__recorder__");
        EXPECT_EQ(block.duration, 60);
        EXPECT_EQ(block.fromTs, 1000.0 * static_cast<double>(i + 1));
        EXPECT_EQ(block.observationCount, static_cast<std::int64_t>(i));
        EXPECT_EQ(block.effortSeconds, c.effortSeconds);
        EXPECT_EQ(block.activityType, c.activityType);
        EXPECT_EQ(block.label, c.label);
        EXPECT_EQ(block.keyDescription, c.keyDescription);
        EXPECT_EQ(block.apps, c.apps);
        EXPECT_EQ(block.topics, c.topics);
    }
}

TEST_F(TopicBlockStoreTest, DeletesAndMarksTheNamedBlocksOnly) {
    database.insert(BlockRow("P1", 100, 200));
    database.insert(BlockRow("P2", 300, 400));
    database.insert(BlockRow("P3", 500, 600));
    run(store.deleteBlocks({"P1", "missing"}));
    run(store.setCompactedAt({"P2"}, 1741302000.5));
    run(store.deleteBlocks({}));
    run(store.setCompactedAt({}, 1));
    EXPECT_EQ(db().column("SELECT id || ':' || IFNULL(compacted_at, '-') FROM topic_blocks ORDER BY id"),
              "P2:1741302000.5,P3:-");
}

TEST_F(TopicBlockStoreTest, ApplyCompactionWritesTheBlockMovesObservationsAndDropsTheRawBlocks) {
    database.insert(BlockRow("R1", 100, 200), 2);
    database.insert(BlockRow("R2", 300, 400), 1);
    database.insert(BlockRow("R3", 500, 600), 1);
    const std::int64_t moved =
        run(store.applyCompaction(insertRecord("tb-new", 100, 400), 1741302000, {"R1", "R2", "tb-new"}));
    EXPECT_EQ(moved, 3);
    EXPECT_EQ(db().column("SELECT id || ':' || IFNULL(compacted_at, '-') FROM topic_blocks ORDER BY id"),
              "R3:-,tb-new:1741302000.0");
    EXPECT_EQ(database.observationOwners(), "R1-obs0:tb-new,R1-obs1:tb-new,R2-obs0:tb-new,R3-obs0:R3");

    // Merging into an existing block rewrites it in place and sets its compaction time again.
    EXPECT_EQ(run(store.applyCompaction(insertRecord("tb-new", 100, 600), 1741303000, {"R3"})), 1);
    EXPECT_EQ(db().column("SELECT id || ':' || to_ts || ':' || compacted_at FROM topic_blocks"),
              "tb-new:600.0:1741303000.0");
    EXPECT_EQ(run(store.applyCompaction(insertRecord("tb-alone", 700, 800), 1741304000, {})), 0);
}

TEST_F(TopicBlockStoreTest, ApplyCompactionLeavesNothingBehindWhenAnyStatementFails) {
    const struct {
        const char* name;
        const char* trigger;
        TopicBlockStoreErrorKind kind;
    } cases[] = {
        {"saving the block", "BEFORE INSERT ON topic_blocks", TopicBlockStoreErrorKind::insertFailed},
        {"marking it compacted", "BEFORE UPDATE OF compacted_at ON topic_blocks",
         TopicBlockStoreErrorKind::queryFailed},
        {"moving the observations", "BEFORE UPDATE OF tb_id ON observations",
         TopicBlockStoreErrorKind::queryFailed},
        {"deleting the raw blocks", "BEFORE DELETE ON topic_blocks", TopicBlockStoreErrorKind::queryFailed},
    };
    database.insert(BlockRow("R1", 100, 200), 2);
    database.insert(BlockRow("R2", 300, 400), 1);
    database.insert(BlockRow("tb-anchor", 100, 150).compacted(5), 1);
    const std::string before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database.exec(std::string("CREATE TRIGGER fail ") + c.trigger +
                      " BEGIN SELECT RAISE(ABORT, 'injected'); END");
        for (const char* target : {"tb-new", "tb-anchor"}) {
            try {
                run(store.applyCompaction(insertRecord(target, 100, 400), 1741302000, {"R1", "R2"}));
                ADD_FAILURE() << "the compaction into " << target << " succeeded";
            } catch (const TopicBlockStoreError& error) {
                EXPECT_EQ(error.kind(), c.kind);
                EXPECT_EQ(error.message(), "injected");
            }
            EXPECT_EQ(snapshot(), before);
        }
        database.exec("DROP TRIGGER fail");
    }
    // A failing COMMIT (a deferred foreign key checked there) is rolled back as well.
    database.exec(
        "CREATE TABLE parent (id TEXT PRIMARY KEY); "
        "CREATE TABLE child (parent_id TEXT REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED); "
        "CREATE TRIGGER orphan AFTER DELETE ON topic_blocks BEGIN INSERT INTO child VALUES ('nobody'); END");
    EXPECT_THROW(run(store.applyCompaction(insertRecord("tb-new", 100, 400), 1741302000, {"R1", "R2"})),
                 TopicBlockStoreError);
    EXPECT_EQ(snapshot(), before);
    database.exec("DROP TRIGGER orphan");

    // The connection is not left inside a transaction.
    EXPECT_EQ(run(store.applyCompaction(insertRecord("tb-new", 100, 400), 1741302000, {"R1", "R2"})), 3);
    EXPECT_EQ(database.pendingIds(), "");
}

TEST_F(TopicBlockStoreTest, AReadThatFailsPartWayIsAnErrorNotAShorterList) {
    // topic_blocks becomes a view whose second row cannot be computed: json() of malformed text
    // fails while the rows are stepped.
    database.insert(BlockRow("good", 100, 200));
    database.insert(BlockRow("broken", 300, 400));
    database.exec(
        "ALTER TABLE topic_blocks RENAME TO stored_blocks; "
        "CREATE VIEW topic_blocks AS SELECT id, recording_id, duration, from_ts, to_ts, observation_count, "
        "effort_seconds, compacted_at, CASE WHEN id = 'broken' THEN json('{') ELSE classification END AS "
        "classification FROM stored_blocks");
    const std::vector<std::function<asio::awaitable<std::vector<TopicBlockForGrouping>>()>> reads = {
        [&] { return store.fetchForCompaction(0, 1000, 10); },
        [&] { return store.fetchNextPendingChunk(10); },
        [&] { return store.fetchForCompaction(0, 1000); },
    };
    for (const auto& read : reads) {
        try {
            run(read());
            ADD_FAILURE() << "the read succeeded";
        } catch (const TopicBlockStoreError& error) {
            EXPECT_EQ(error.kind(), TopicBlockStoreErrorKind::queryFailed);
            EXPECT_STREQ(error.what(), "TopicBlockStore query failed: malformed JSON");
        }
    }
}

TEST_F(TopicBlockStoreTest, CallsAfterCloseFailClearly) {
    database.insert(BlockRow("P1", 100, 200));
    run(store.close());
    run(store.close());
    const std::vector<std::function<asio::awaitable<void>()>> calls = {
        [&] { return store.walCheckpoint(); },
        [&] { return store.deleteAll(); },
        [&] { return store.deleteBlocks({"P1"}); },
        [&] { return store.setCompactedAt({"P1"}, 1); },
        [&]() -> asio::awaitable<void> { co_await store.fetchNextPendingChunk(5); },
        [&]() -> asio::awaitable<void> { co_await store.fetchLatest(); },
        [&]() -> asio::awaitable<void> { co_await store.count(); },
        [&]() -> asio::awaitable<void> { co_await store.countByCompaction(); },
        [&]() -> asio::awaitable<void> {
            std::vector<std::string> absorbed(1, "P1");  // GCC 12 rejects a braced list inside a coroutine
            co_await store.applyCompaction(insertRecord("tb", 1, 2), 3, std::move(absorbed));
        },
    };
    for (const auto& call : calls) {
        try {
            run(call());
            ADD_FAILURE() << "a call succeeded after close()";
        } catch (const TopicBlockStoreError& error) {
            EXPECT_STREQ(error.what(), "TopicBlockStore query failed: connection is closed");
        }
    }
    ScopedLogCapture logs;
    try {
        run(store.save(insertRecord("tb", 1, 2)));
        ADD_FAILURE() << "the save succeeded after close()";
    } catch (const TopicBlockStoreError& error) {
        EXPECT_STREQ(error.what(), "TopicBlockStore insert failed: connection is closed");
    }
    EXPECT_TRUE(logs.contains("[TopicBlockStore] save() prepare FAILED: connection is closed"));
    EXPECT_EQ(database.pendingIds(), "P1");
}

TEST_F(TopicBlockStoreTest, HousekeepingOperations) {
    database.insert(BlockRow("early", 100, 200), 1);
    database.insert(BlockRow("late", 150, 500).compacted(9), 1);
    database.insert(BlockRow("backwards", 700, 650), 2);
    database.insert(BlockRow("other-recording", 800, 900).inRecording("meeting-7"));
    database.exec("INSERT INTO observations (id, timestamp) VALUES ('loose-1', 1), ('loose-2', 2)");

    EXPECT_EQ(run(store.fetchLatest())->id, "backwards");
    const std::optional<TopicBlockInsert> before = run(store.findLatestBefore(600));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->id, "late");
    EXPECT_EQ(before->observationCount, 1);
    EXPECT_EQ(before->contextIds, "[]");
    EXPECT_EQ(before->effortSeconds, 0);  // NULL
    EXPECT_EQ(run(store.findLatestBefore(199)), std::nullopt);

    EXPECT_EQ(run(store.claimObservations({"loose-1", "early-obs0", "missing"}, "early")), 1);
    EXPECT_EQ(run(store.claimObservations({}, "early")), 0);
    EXPECT_EQ(run(store.deleteNegativeDuration()), 1);
    EXPECT_EQ(database.observationOwners(),
              "backwards-obs0:-,backwards-obs1:-,early-obs0:early,late-obs0:late,loose-1:early,loose-2:-");

    run(store.walCheckpoint());
    run(store.deleteAll());
    EXPECT_EQ(db().integer("SELECT COUNT(*) FROM topic_blocks"), 0);
    EXPECT_EQ(db().integer("SELECT COUNT(*) FROM observations WHERE tb_id IS NOT NULL"), 0);
    EXPECT_EQ(run(store.fetchLatest()), std::nullopt);
}

TEST(TopicBlockStoreOpen, RefusesAnOldSchemaAndAFileThatIsNoDatabase) {
    orvalen::testing::TemporaryHome home;
    asio::io_context context;
    const std::string old = (home.path() / "v23.db").string();
    store::testing::RawDatabase(old).exec("PRAGMA user_version = 23");
    try {
        SQLiteTopicBlockStore store(context.get_executor(), old);
        ADD_FAILURE() << "the store opened";
    } catch (const TopicBlockStoreError& error) {
        EXPECT_EQ(error.kind(), TopicBlockStoreErrorKind::schemaMismatch);
        EXPECT_EQ(error.current(), 23);
        EXPECT_EQ(error.expected(), 24);
        EXPECT_STREQ(
            error.what(),
            "TopicBlockStore schema mismatch: DB is v23, expected v24. Run 'orvalen recorder install'.");
    }
    const std::filesystem::path garbage = home.writeFile("garbage.db", std::string(4096, 'x'));
    try {
        SQLiteTopicBlockStore store(context.get_executor(), garbage);
        ADD_FAILURE() << "the store opened";
    } catch (const TopicBlockStoreError& error) {
        EXPECT_EQ(error.kind(), TopicBlockStoreErrorKind::connectionFailed);
        EXPECT_STREQ(error.what(), "TopicBlockStore connection failed: file is not a database");
    }
}

}  // namespace
}  // namespace orvalen::topicblocks
