// ArtifactStoreTests.cpp: the artifact store on a real migrated database: save and its repeated-id
// failure with the exact log lines, update, and the lenient reading of stored formats, lists and dates.
#include <Store/ArtifactStore.sqlite.adapter.h>

#include "StoreTestDatabase.h"

#include <OrvalenTestSupport/RunBlocking.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

namespace orvalen::store {
namespace {

using orvalen::testing::runBlocking;
using orvalen::testing::ScopedLogCapture;
using testing::MigratedDatabase;
using testing::RawDatabase;

class ArtifactStoreTest : public ::testing::Test {
protected:
    void TearDown() override { runBlocking(context, store.close()); }
    template <typename T>
    T run(asio::awaitable<T> call) {
        return runBlocking(context, std::move(call));
    }

    asio::io_context context;
    MigratedDatabase database;
    SQLiteArtifactStore store{context.get_executor(), database.path()};
    RawDatabase db{database.path()};
};

TEST_F(ArtifactStoreTest, SavesOnceAndLogsARepeatedIdAsAConstraintFailure) {
    ScopedLogCapture logs;
    run(store.save("A1", ArtifactFormat::card, "# Card", R"(["tb-1","tb-2"])", "__recorder__"));
    EXPECT_EQ(db.text("SELECT type || '|' || content || '|' || format || '|' || source_block_ids || '|' || "
                      "recording_id || '|' || (corrections IS NULL) || '|' || (created_at = updated_at) "
                      "FROM artifacts"),
              "card|# Card|markdown|[\"tb-1\",\"tb-2\"]|__recorder__|1|1");
    try {
        run(store.save("A1", ArtifactFormat::narrative, "again", "[]", "__recorder__"));
        ADD_FAILURE() << "the save succeeded";
    } catch (const ArtifactStoreError& error) {
        EXPECT_EQ(error.kind(), ArtifactStoreErrorKind::insertFailed);
        EXPECT_STREQ(error.what(), "ArtifactStore insert failed: UNIQUE constraint failed: artifacts.id");
    }
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{
                  "[ArtifactStore] save() called: id=A1 format=card recording=__recorder__",
                  "[ArtifactStore] save() OK: A1",
                  "[ArtifactStore] save() called: id=A1 format=narrative recording=__recorder__",
                  "[ArtifactStore] save() step FAILED rc=19: UNIQUE constraint failed: artifacts.id "
                  "[SQLITE_CONSTRAINT=19, SQLITE_BUSY=5]",
              }));
    EXPECT_EQ(db.text("SELECT type FROM artifacts"), "card");
}

TEST_F(ArtifactStoreTest, UpdatesContentAndCorrectionsOnly) {
    run(store.save("A1", ArtifactFormat::standup, "draft", "[]", "rec"));
    db.exec("UPDATE artifacts SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
    ScopedLogCapture logs;
    run(store.update("A1", "final", R"(["fix typo"])"));
    run(store.update("UNKNOWN", "x", "[]"));

    EXPECT_EQ(db.text("SELECT content || '|' || corrections || '|' || type || '|' || created_at || '|' || "
                      "(updated_at > created_at) FROM artifacts"),
              "final|[\"fix typo\"]|standup|2020-01-01 00:00:00|1");
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM artifacts"), 1);
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{
                  "[ArtifactStore] update() called: id=A1", "[ArtifactStore] update() OK: A1",
                  "[ArtifactStore] update() called: id=UNKNOWN", "[ArtifactStore] update() OK: UNKNOWN"}));
}

TEST_F(ArtifactStoreTest, ReadsTheNewestFirstAndToleratesOddRows) {
    const struct {
        const char* id;
        const char* type;
        const char* format;
        const char* sourceBlockIds;  // SQL literal
        const char* createdAt;
        const char* corrections;  // SQL literal
    } rows[] = {
        {"oldest", "card", "markdown", "'[]'", "2025-01-01 08:00:00", "NULL"},
        {"unknown-type", "poem", "markdown", "'[\"tb-1\"]'", "2025-01-02 08:00:00", "'not json'"},
        {"format-fallback", "html", "narrative", "'[1, \"tb-2\"]'", "2025-01-03 08:00:00", "'{\"a\": 1}'"},
        {"bad-date", "card", "markdown", "''", "yesterday", "'[\"one\",\"two\"]'"},
        {"newest", "narrative", "markdown", "'[\"tb-3\",\"tb-4\"]'", "2025-03-07 14:05:09", "'[]'"},
    };
    for (const auto& row : rows) {
        db.exec(std::string("INSERT INTO artifacts (id, type, content, format, source_block_ids, created_at, "
                            "updated_at, corrections) VALUES ('") +
                row.id + "', '" + row.type + "', 'body of " + row.id + "', '" + row.format + "', " +
                row.sourceBlockIds + ", '" + row.createdAt + "', '" + row.createdAt + "', " +
                row.corrections + ")");
    }

    const std::vector<StoredArtifact> recent = run(store.fetchRecent(3));
    ASSERT_EQ(recent.size(), 3u);  // "yesterday" sorts after the digits: it comes first
    EXPECT_EQ(recent[0].id, "bad-date");
    EXPECT_EQ(recent[0].createdAt, std::chrono::system_clock::time_point{});
    EXPECT_EQ(recent[0].corrections, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(recent[0].sourceBlockIds.empty());
    EXPECT_EQ(recent[1].id, "newest");
    EXPECT_EQ(recent[1].format, ArtifactFormat::narrative);
    EXPECT_EQ(recent[1].content, "body of newest");
    EXPECT_EQ(recent[1].sourceBlockIds, (std::vector<std::string>{"tb-3", "tb-4"}));
    EXPECT_EQ(std::chrono::system_clock::to_time_t(recent[1].createdAt), 1741356309);  // 2025-03-07T14:05:09Z
    EXPECT_EQ(recent[2].id, "format-fallback");
    EXPECT_EQ(recent[2].format, ArtifactFormat::narrative);
    EXPECT_TRUE(recent[2].sourceBlockIds.empty());
    EXPECT_TRUE(recent[2].corrections.empty());

    const std::vector<StoredArtifact> all = run(store.fetchRecent(10));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[3].id, "unknown-type");
    EXPECT_EQ(all[3].format, ArtifactFormat::standup);
    EXPECT_TRUE(all[3].corrections.empty());
    EXPECT_EQ(all[4].id, "oldest");
    EXPECT_EQ(all[4].format, ArtifactFormat::card);
}

TEST_F(ArtifactStoreTest, CallsAfterCloseFailClearly) {
    run(store.close());
    run(store.close());
    EXPECT_THROW(run(store.save("A", ArtifactFormat::card, "x", "[]", "r")), ArtifactStoreError);
    EXPECT_THROW(run(store.update("A", "x", "[]")), ArtifactStoreError);
    try {
        run(store.fetchRecent(3));
        ADD_FAILURE() << "the fetch succeeded";
    } catch (const ArtifactStoreError& error) {
        EXPECT_STREQ(error.what(), "ArtifactStore query failed: connection is closed");
    }
}

TEST(ArtifactStoreOpen, RefusesAnOldSchema) {
    orvalen::testing::TemporaryHome home;
    const std::string path = (home.path() / "v23.db").string();
    RawDatabase(path).exec("PRAGMA user_version = 23");
    asio::io_context context;
    try {
        SQLiteArtifactStore store(context.get_executor(), path);
        ADD_FAILURE() << "the store opened";
    } catch (const ArtifactStoreError& error) {
        EXPECT_EQ(error.kind(), ArtifactStoreErrorKind::schemaMismatch);
        EXPECT_EQ(error.current(), 23);
        EXPECT_STREQ(error.what(), "ArtifactStore schema mismatch: DB is v23, expected v24.");
    }
}

TEST(ArtifactFormat, RawValuesRoundTrip) {
    for (ArtifactFormat format : kAllArtifactFormats) {
        EXPECT_EQ(artifactFormatFromRawValue(rawValue(format)), format);
    }
    EXPECT_EQ(rawValue(ArtifactFormat::standup), "standup");
    EXPECT_EQ(artifactFormatFromRawValue("Card"), std::nullopt);
}

}  // namespace
}  // namespace orvalen::store
