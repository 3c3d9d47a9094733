// EntityStoreTests.cpp: the entity store on a real migrated database: rows as written, all-or-nothing
// calls, the unique triple that drops repeats, and the connection staying usable after failures.
#include <Store/EntityStore.sqlite.adapter.h>

#include <Store/ObservationStore.sqlite.adapter.h>

#include "StoreTestDatabase.h"

#include <OrvalenTestSupport/RunBlocking.h>

#include <gtest/gtest.h>

namespace orvalen::store {
namespace {

using orvalen::testing::runBlocking;
using testing::MigratedDatabase;
using testing::RawDatabase;

const std::vector<ExtractedEntity> kThree = {
    {"software_tool", "git", 0.91}, {"programming_language", "C++", 0.85}, {"app", "Firefox", 0.5}};

class EntityStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        SQLiteObservationStore observations(context.get_executor(), database.path());
        observationId = runBlocking(context, observations.saveObservations({testing::claimedFrame("F1", 1)},
                                                                           {{"x", "coding", {}, {}, {}, {}}}))
                            .front();
        runBlocking(context, observations.close());
    }
    void TearDown() override { run(store.close()); }
    void run(asio::awaitable<void> call) { runBlocking(context, std::move(call)); }

    asio::io_context context;
    MigratedDatabase database;
    SQLiteEntityStore store{context.get_executor(), database.path()};
    RawDatabase db{database.path()};
    std::string observationId;
};

TEST_F(EntityStoreTest, WritesOneRowPerEntityAndDropsRepeats) {
    run(store.saveEntities(observationId, kThree));

    EXPECT_EQ(
        db.column("SELECT entity_kind || '=' || entity_value || '@' || confidence FROM observation_entities "
                  "WHERE observation_id = '" +
                  observationId + "' ORDER BY rowid"),
        "software_tool=git@0.91,programming_language=C++@0.85,app=Firefox@0.5");
    EXPECT_EQ(db.integer("SELECT COUNT(DISTINCT entity_id) FROM observation_entities"), 3);
    const std::int64_t now = db.integer("SELECT strftime('%s', 'now')");
    EXPECT_LE(now - db.integer("SELECT MIN(created_at) FROM observation_entities"), 5);

    run(store.saveEntities(observationId, kThree));  // a second extraction of the same description
    run(store.saveEntities(observationId, {}));
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observation_entities"), 3);
}

TEST_F(EntityStoreTest, FailingInsertLeavesNothingOfTheCall) {
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON observation_entities WHEN new.entity_value = 'C++' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    try {
        run(store.saveEntities(observationId, kThree));
        ADD_FAILURE() << "the save succeeded";
    } catch (const EntityStoreError& error) {
        EXPECT_EQ(error.kind(), EntityStoreErrorKind::insertFailed);
        EXPECT_STREQ(error.what(), "EntityStore insert failed: refused by test");
    }
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observation_entities"), 0);

    try {
        run(store.saveEntities("NO-SUCH-OBSERVATION", {kThree[0]}));
        ADD_FAILURE() << "the save succeeded";
    } catch (const EntityStoreError& error) {
        EXPECT_STREQ(error.what(), "EntityStore insert failed: FOREIGN KEY constraint failed");
    }
    run(store.saveEntities(observationId, {kThree[0]}));
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observation_entities"), 1);
}

TEST_F(EntityStoreTest, FailedCommitIsRolledBackAndTheNextCallWorks) {
    db.exec(
        "CREATE TABLE parent (id TEXT PRIMARY KEY); "
        "CREATE TABLE child (parent_id TEXT REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED); "
        "CREATE TRIGGER orphan AFTER INSERT ON observation_entities WHEN new.entity_value = 'orphan' "
        "BEGIN INSERT INTO child VALUES ('nobody'); END");
    try {
        run(store.saveEntities(observationId, {kThree[0], {"app", "orphan", 0.7}}));
        ADD_FAILURE() << "the save succeeded";
    } catch (const EntityStoreError& error) {
        EXPECT_STREQ(error.what(), "EntityStore query failed: FOREIGN KEY constraint failed");
    }
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observation_entities"), 0);
    run(store.saveEntities(observationId, {kThree[0]}));
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM observation_entities"), 1);
}

TEST_F(EntityStoreTest, CallsAfterCloseFailClearly) {
    run(store.close());
    run(store.close());
    try {
        run(store.saveEntities(observationId, kThree));
        ADD_FAILURE() << "the save succeeded";
    } catch (const EntityStoreError& error) {
        EXPECT_STREQ(error.what(), "EntityStore query failed: connection is closed");
    }
}

TEST(EntityStoreOpen, RefusesAnOldSchema) {
    orvalen::testing::TemporaryHome home;
    const std::string path = (home.path() / "v23.db").string();
    RawDatabase(path).exec("PRAGMA user_version = 23");
    asio::io_context context;
    try {
        SQLiteEntityStore store(context.get_executor(), path);
        ADD_FAILURE() << "the store opened";
    } catch (const EntityStoreError& error) {
        EXPECT_STREQ(error.what(),
                     "EntityStore query failed: Database schema out of date (version 23, expected 24). Run "
                     "migrations first.");
    }
}

}  // namespace
}  // namespace orvalen::store
