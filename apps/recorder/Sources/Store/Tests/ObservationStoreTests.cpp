// ObservationStoreTests.cpp: the observation store on a real migrated database: what a saved row
// holds, all-or-nothing batches, the enrichment bookkeeping, the attempts-table upgrade, topic-block
// reassignment, and the full-text index staying in step with every insert, update and delete.
#include <Store/ObservationStore.sqlite.adapter.h>

#include "StoreTestDatabase.h"

#include <OrvalenTestSupport/RunBlocking.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace orvalen::store {
namespace {

using orvalen::testing::runBlocking;
using testing::claimedFrame;
using testing::MigratedDatabase;
using testing::RawDatabase;

FrameDescription describe(std::string text, std::vector<std::string> apps = {},
                          std::vector<std::string> topics = {},
                          std::optional<VLMStats> stats = std::nullopt) {
    return {std::move(text), "coding", std::move(apps), std::move(topics), std::move(stats), std::nullopt};
}

class ObservationStoreTest : public ::testing::Test {
protected:
    void TearDown() override { run(store.close()); }

    template <typename T>
    T run(asio::awaitable<T> call) {
        return runBlocking(context, std::move(call));
    }

    // Saves one observation per description, with frames F<n> at time n.
    std::vector<std::string> save(const std::vector<FrameDescription>& descriptions) {
        std::vector<DbFrame> frames;
        for (std::size_t i = 0; i < descriptions.size(); ++i) {
            frames.push_back(claimedFrame("F" + std::to_string(i + 1), static_cast<double>(i + 1)));
        }
        return run(store.saveObservations(frames, descriptions));
    }

    asio::io_context context;
    MigratedDatabase database;
    SQLiteObservationStore store{context.get_executor(), database.path()};
    RawDatabase db{database.path()};
};

TEST_F(ObservationStoreTest, SavesOneRowPerPairInPairOrder) {
    const VLMStats stats{"qwen-vl", 1200, 48, 950.5, 31.25, 2140, 5.5, 3};
    const std::vector<DbFrame> frames = {claimedFrame("F1", 101.5), claimedFrame("F2", 102.5),
                                         claimedFrame("F3", 103.5)};
    const std::vector<FrameDescription> descriptions = {
        describe("Editing main.cpp in an editor", {"Code", "Terminal"}, {"C++"}, stats),
        describe("Reading mail")};

    const std::vector<std::string> ids = run(store.saveObservations(frames, descriptions));

    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_TRUE(
        std::regex_match(ids[0], std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    const std::string first = "FROM observations WHERE id = '" + ids[0] + "'";
    EXPECT_EQ(db.text("SELECT frame_id || '|' || type || '|' || timestamp || '|' || image_path || '|' || "
                      "vlm_description || '|' || activity_type || '|' || apps || '|' || topics " +
                      first),
              "F1|visual|101.5|/frames/F1.jpg|Editing main.cpp in an "
              "editor|coding|[\"Code\",\"Terminal\"]|[\"C++\"]");
    EXPECT_EQ(
        db.text("SELECT frame_id || apps || topics || (vlm_stats IS NULL) FROM observations WHERE id = '" +
                ids[1] + "'"),
        "F2[][]1");
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observations"), 2);
    EXPECT_TRUE(std::regex_match(*db.text("SELECT created_at " + first),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));

    const nlohmann::json stored = nlohmann::json::parse(*db.text("SELECT vlm_stats " + first));
    EXPECT_EQ(stored.size(), 8u);
    EXPECT_EQ(stored.at("model"), "qwen-vl");
    EXPECT_EQ(stored.at("prompt_tokens"), 1200);
    EXPECT_EQ(stored.at("generation_tokens"), 48);
    EXPECT_DOUBLE_EQ(stored.at("prompt_tps").get<double>(), 950.5);
    EXPECT_DOUBLE_EQ(stored.at("generation_tps").get<double>(), 31.25);
    EXPECT_EQ(stored.at("inference_ms"), 2140);
    EXPECT_DOUBLE_EQ(stored.at("peak_memory_gb").get<double>(), 5.5);
    EXPECT_EQ(stored.at("batch_size"), 3);

    EXPECT_TRUE(run(store.saveObservations({}, {})).empty());
}

TEST_F(ObservationStoreTest, StatisticsThatCannotBeJsonAreStoredAsNull) {
    VLMStats notFinite{"m", 1, 1, std::numeric_limits<double>::infinity(), 1, 1, 1, 1};
    VLMStats badText{"m\xff", 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(notFinite.toJsonString(), std::nullopt);
    EXPECT_EQ(badText.toJsonString(), std::nullopt);
    save({describe("a", {}, {}, notFinite), describe("b", {"bad\xff"}, {}, badText)});
    EXPECT_EQ(db.column("SELECT (vlm_stats IS NULL) || apps FROM observations ORDER BY timestamp"),
              "1[],1[]");
}

TEST_F(ObservationStoreTest, FailingInsertLeavesNothingOfTheBatch) {
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON observations WHEN new.vlm_description = 'second' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    try {
        save({describe("first"), describe("second"), describe("third")});
        ADD_FAILURE() << "the save succeeded";
    } catch (const ObservationStoreError& error) {
        EXPECT_EQ(error.kind(), ObservationStoreErrorKind::insertFailed);
        EXPECT_STREQ(error.what(), "ObservationStore insert failed: refused by test");
    }
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observations"), 0);
    EXPECT_EQ(save({describe("after")}).size(), 1u);  // the connection is not left in a transaction
}

TEST_F(ObservationStoreTest, FailedCommitIsRolledBackAndTheNextCallWorks) {
    // A deferred foreign key is checked at COMMIT, which makes the commit itself fail.
    db.exec(
        "CREATE TABLE parent (id TEXT PRIMARY KEY); "
        "CREATE TABLE child (parent_id TEXT REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED); "
        "CREATE TRIGGER orphan AFTER INSERT ON observations WHEN new.vlm_description = 'orphan' "
        "BEGIN INSERT INTO child VALUES ('nobody'); END");
    try {
        save({describe("fine"), describe("orphan")});
        ADD_FAILURE() << "the save succeeded";
    } catch (const ObservationStoreError& error) {
        EXPECT_STREQ(error.what(), "ObservationStore query failed: FOREIGN KEY constraint failed");
    }
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observations"), 0);
    EXPECT_EQ(save({describe("after")}).size(), 1u);
}

TEST_F(ObservationStoreTest, OffersEachNonBlankObservationOnceUntilMarked) {
    const std::vector<std::string> ids =
        save({describe("oldest"), describe(""), describe("   "), describe("newer"), describe("newest")});
    db.exec("UPDATE observations SET vlm_description = NULL WHERE id = '" + ids[4] + "'");

    std::vector<UnenrichedObservation> offered = run(store.fetchUnenrichedObservations(10));
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].id, ids[0]);
    EXPECT_EQ(offered[0].description, "oldest");
    EXPECT_EQ(offered[1].id, ids[3]);
    EXPECT_EQ(run(store.fetchUnenrichedObservations(1)).size(), 1u);

    run(store.markEntityExtractionAttempted({ids[0]}));
    run(store.markEntityExtractionAttempted({ids[0]}));
    run(store.markEntityExtractionFailed({ids[0], ids[3]}));
    EXPECT_TRUE(run(store.fetchUnenrichedObservations(10)).empty());
    EXPECT_EQ(db.column("SELECT status FROM observation_entity_attempts ORDER BY status"),
              "completed,failed");
    EXPECT_EQ(
        db.text("SELECT status FROM observation_entity_attempts WHERE observation_id = '" + ids[0] + "'"),
        "completed");

    run(store.markEntityExtractionAttempted({}));  // nothing to do
}

TEST_F(ObservationStoreTest, MarkingAnUnknownObservationFailsTheWholeCall) {
    const std::vector<std::string> ids = save({describe("known")});
    try {
        run(store.markEntityExtractionAttempted({ids[0], "NO-SUCH-OBSERVATION"}));
        ADD_FAILURE() << "the mark succeeded";
    } catch (const ObservationStoreError& error) {
        EXPECT_STREQ(error.what(), "ObservationStore insert failed: FOREIGN KEY constraint failed");
    }
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observation_entity_attempts"), 0);
    EXPECT_EQ(run(store.fetchUnenrichedObservations(10)).size(), 1u);
}

TEST_F(ObservationStoreTest, ReassignsObservationsBetweenTopicBlocks) {
    const std::vector<std::string> ids =
        save({describe("a"), describe("b"), describe("c"), describe("d"), describe("e")});
    db.exec("UPDATE observations SET tb_id = 'tb-1' WHERE id != '" + ids[4] + "'");
    db.exec("UPDATE observations SET tb_id = 'tb-9' WHERE id = '" + ids[4] + "'");

    EXPECT_EQ(run(store.reassignObservations({}, "tb-new")), 0);
    EXPECT_EQ(run(store.reassignObservations({"tb-1", "tb-unused"}, "tb-new")), 4);
    EXPECT_EQ(db.column("SELECT tb_id FROM observations ORDER BY timestamp"),
              "tb-new,tb-new,tb-new,tb-new,tb-9");
}

TEST_F(ObservationStoreTest, FullTextIndexFollowsInsertsUpdatesAndDeletes) {
    const std::vector<std::string> ids =
        save({describe("alpha compiles the kernel"), describe("bravo reads mail"),
              describe("charlie reviews a pull request"), describe("delta")});
    db.exec("UPDATE observations SET vlm_description = 'echo debugs the kernel' WHERE id = '" + ids[1] + "'");
    db.exec("UPDATE observations SET vlm_description = NULL WHERE id = '" + ids[3] + "'");
    db.exec("DELETE FROM observations WHERE id = '" + ids[2] + "'");
    run(store.reassignObservations({"none"}, "tb"));

    // With rank = 1 the check compares the index with the observations table itself.
    EXPECT_NO_THROW(
        db.exec("INSERT INTO observations_fts(observations_fts, rank) VALUES('integrity-check', 1)"));
    const auto matches = [&](const std::string& word) {
        return db.column(
            "SELECT o.id FROM observations o JOIN observations_fts fts ON fts.rowid = o.rowid "
            "WHERE observations_fts MATCH '" +
            word + "' ORDER BY o.timestamp");
    };
    EXPECT_EQ(matches("alpha"), ids[0]);
    EXPECT_EQ(matches("echo"), ids[1]);
    EXPECT_EQ(matches("kernel"), ids[0] + "," + ids[1]);
    EXPECT_EQ(matches("bravo"), "");
    EXPECT_EQ(matches("charlie"), "");
    EXPECT_EQ(matches("delta"), "");
}

TEST_F(ObservationStoreTest, CallsAfterCloseFailClearly) {
    run(store.close());
    run(store.close());
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"save", [&] { save({describe("x")}); }},
        {"fetch", [&] { run(store.fetchUnenrichedObservations(5)); }},
        {"mark", [&] { run(store.markEntityExtractionAttempted({"x"})); }},
        {"reassign", [&] { run(store.reassignObservations({"a"}, "b")); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "the call succeeded";
        } catch (const ObservationStoreError& error) {
            EXPECT_NE(std::string(error.what()).find("connection is closed"), std::string::npos)
                << error.what();
        }
    }
}

TEST(ObservationStoreOpen, AddsTheStatusColumnToAnOlderAttemptsTable) {
    MigratedDatabase database;
    asio::io_context context;
    {
        SQLiteObservationStore store(context.get_executor(), database.path());
        runBlocking(context, store.saveObservations({claimedFrame("F1", 1)}, {describe("x")}));
        runBlocking(context, store.close());
    }
    RawDatabase db(database.path());
    db.exec(
        "DROP TABLE observation_entity_attempts; "
        "CREATE TABLE observation_entity_attempts (observation_id TEXT PRIMARY KEY, attempted_at REAL NOT "
        "NULL); "
        "INSERT INTO observation_entity_attempts SELECT id, 1 FROM observations");

    SQLiteObservationStore store(context.get_executor(), database.path());
    EXPECT_EQ(db.text("SELECT status FROM observation_entity_attempts"), "completed");
    runBlocking(context, store.close());
}

TEST(ObservationStoreOpen, RefusesAnOldSchema) {
    orvalen::testing::TemporaryHome home;
    const std::string path = (home.path() / "v23.db").string();
    RawDatabase(path).exec("PRAGMA user_version = 23");
    asio::io_context context;
    try {
        SQLiteObservationStore store(context.get_executor(), path);
        ADD_FAILURE() << "the store opened";
    } catch (const ObservationStoreError& error) {
        EXPECT_EQ(error.kind(), ObservationStoreErrorKind::queryFailed);
        EXPECT_STREQ(
            error.what(),
            "ObservationStore query failed: Database schema out of date (version 23, expected 24). Run "
            "'orvalen recorder install' from Node.js.");
    }
}

}  // namespace
}  // namespace orvalen::store
