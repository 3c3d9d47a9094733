// MigrationRunnerTests.cpp: the runner against real database files and real migration folders:
// the shipped migrations, the file-name filter, a failing file, and the lagging user_version repair.
#include <Store/MigrationRunner.h>

#include "StoreTestDatabase.h"

#include <Store/FrameStore.sqlite.adapter.h>
#include <OrvalenTestSupport/MapEnvironment.h>
#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <map>

namespace orvalen::store {
namespace {

using orvalen::testing::MapEnvironment;
using orvalen::testing::ScopedLogCapture;
using orvalen::testing::TemporaryHome;
using testing::RawDatabase;
using testing::shippedMigrationsDir;

const std::vector<std::string> kShippedFiles = {"001_frames.sql",
                                                "002_observations.sql",
                                                "003_observations_fts.sql",
                                                "004_observation_entities.sql",
                                                "005_topic_blocks.sql",
                                                "006_artifacts.sql",
                                                "024_observation_entity_attempts.sql"};

TEST(MigrationRunner, BringsANewDatabaseAndItsFolderToTheCurrentSchema) {
    TemporaryHome home;
    const std::string dbPath = (home.path() / "nested" / "folder" / "orvalen.db").string();
    ScopedLogCapture logs;

    const MigrationResult result = MigrationRunner::run(dbPath, shippedMigrationsDir());

    EXPECT_EQ(result.applied, kShippedFiles);
    EXPECT_EQ(result.currentVersion, 24);
    RawDatabase db(dbPath);
    EXPECT_EQ(db.integer("PRAGMA user_version"), 24);
    EXPECT_EQ(db.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.column("SELECT version FROM _schema_version ORDER BY rowid"), "1,2,3,4,5,6,24");
    EXPECT_EQ(
        db.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '%fts_%' "
                  "AND name NOT LIKE 'sqlite_%' ORDER BY name"),
        "_schema_version,artifacts,frames,observation_entities,observation_entity_attempts,observations,"
        "observations_fts,topic_blocks");
    const std::vector<std::string> expectedLog = {
        "[MigrationRunner] Current schema version: 0",
        "[MigrationRunner] Found 7 pending migration(s). Applying...",
        "[MigrationRunner] Applying: 001_frames.sql",
        "[MigrationRunner] Applied: 001_frames.sql → version 1",
    };
    const std::vector<std::string> messages = logs.messages();
    ASSERT_GE(messages.size(), expectedLog.size());
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4), expectedLog);
    EXPECT_TRUE(logs.contains("[MigrationRunner] Applied: 024_observation_entity_attempts.sql → version 24"));
    EXPECT_EQ(messages.back(), "[MigrationRunner] Migrations complete. Schema version: 24");
}

TEST(MigrationRunner, SecondRunChangesNothing) {
    testing::MigratedDatabase database;
    ScopedLogCapture logs;

    const MigrationResult result = MigrationRunner::run(database.path(), shippedMigrationsDir());

    EXPECT_TRUE(result.applied.empty());
    EXPECT_EQ(result.currentVersion, 24);
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"[MigrationRunner] Current schema version: 24",
                                        "[MigrationRunner] Database is up to date (version 24)"}));
    EXPECT_EQ(RawDatabase(database.path()).integer("SELECT COUNT(*) FROM _schema_version"), 7);
}

TEST(MigrationRunner, AppliesOnlyNumberedSqlFilesInNumberOrder) {
    TemporaryHome home;
    home.writeFile("m/2_add.sql", "CREATE TABLE second (x);");
    home.writeFile("m/001_init.sql",
                   "CREATE TABLE _schema_version (version INTEGER); CREATE TABLE first (x);");
    home.writeFile("m/notes.txt", "not sql");
    home.writeFile("m/x_3.sql", "CREATE TABLE wrong_x (x);");
    home.writeFile("m/003_.sql", "CREATE TABLE wrong_empty_name (x);");
    home.writeFile("m/99999999999_too_big.sql", "CREATE TABLE wrong_big (x);");
    home.writeFile("m/\u0664_arabic_digit.sql", "CREATE TABLE wrong_digit (x);");
    home.writeFile("m/5_name.sql.bak", "CREATE TABLE wrong_extension (x);");
    const std::string dbPath = (home.path() / "db.sqlite").string();

    const MigrationResult result = MigrationRunner::run(dbPath, (home.path() / "m").string());

    EXPECT_EQ(result.applied, (std::vector<std::string>{"001_init.sql", "2_add.sql"}));
    EXPECT_EQ(result.currentVersion, 2);
    EXPECT_EQ(RawDatabase(dbPath).column("SELECT name FROM sqlite_master ORDER BY name"),
              "_schema_version,first,second");
}

TEST(MigrationRunner, FailingFileLeavesNoTraceAndStopsTheRun) {
    const struct {
        const char* name;
        std::string sql;
        std::string error;
    } cases[] = {
        {"syntax error", "CREATE TABLE half (x); THIS IS NOT SQL;", "near \"THIS\": syntax error"},
        {"own transaction", "BEGIN; CREATE TABLE half (x); COMMIT;",
         "cannot start a transaction within a transaction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        home.writeFile("m/001_init.sql",
                       "CREATE TABLE _schema_version (version INTEGER); CREATE TABLE first (x);");
        home.writeFile("m/002_bad.sql", c.sql);
        home.writeFile("m/003_later.sql", "CREATE TABLE later (x);");
        const std::string dbPath = (home.path() / "db.sqlite").string();

        try {
            MigrationRunner::run(dbPath, (home.path() / "m").string());
            ADD_FAILURE() << "the run succeeded";
        } catch (const MigrationError& error) {
            EXPECT_EQ(error.kind(), MigrationError::Kind::migrationFailed);
            EXPECT_EQ(error.filename(), "002_bad.sql");
            EXPECT_STREQ(error.what(),
                         ("MigrationRunner: migration '002_bad.sql' failed — " + c.error).c_str());
        }
        RawDatabase db(dbPath);
        EXPECT_EQ(db.column("SELECT name FROM sqlite_master ORDER BY name"), "_schema_version,first");
        EXPECT_EQ(db.column("SELECT version FROM _schema_version"), "1");
        EXPECT_EQ(db.integer("PRAGMA user_version"), 1);
    }
}

TEST(MigrationRunner, UnreadableFileIsReportedWithItsPath) {
    TemporaryHome home;
    home.writeFile("m/001_init.sql", "CREATE TABLE _schema_version (version INTEGER);");
    const auto bad = home.writeFile("m/002_latin1.sql", "CREATE TABLE caf\xe9 (x);");

    try {
        MigrationRunner::run((home.path() / "db.sqlite").string(), (home.path() / "m").string());
        ADD_FAILURE() << "the run succeeded";
    } catch (const MigrationError& error) {
        EXPECT_STREQ(
            error.what(),
            ("MigrationRunner: migration '002_latin1.sql' failed — Could not read file at " + bad.string())
                .c_str());
    }
}

TEST(MigrationRunner, LaggingUserVersionIsRaisedNeverLowered) {
    testing::MigratedDatabase database;
    RawDatabase(database.path()).exec("PRAGMA user_version = 0");
    {
        ScopedLogCapture logs;
        const MigrationResult result = MigrationRunner::run(database.path(), shippedMigrationsDir());
        EXPECT_TRUE(result.applied.empty());
        EXPECT_TRUE(logs.contains("[MigrationRunner] Repaired user_version: 0 → 24"));
    }
    EXPECT_EQ(RawDatabase(database.path()).integer("PRAGMA user_version"), 24);
    EXPECT_NO_THROW(SQLiteFrameStore(database.path()).close());  // the stores accept it again

    RawDatabase(database.path()).exec("PRAGMA user_version = 30");  // a newer recorder's database
    ScopedLogCapture logs;
    MigrationRunner::run(database.path(), shippedMigrationsDir());
    EXPECT_EQ(RawDatabase(database.path()).integer("PRAGMA user_version"), 30);
    EXPECT_TRUE(logs.messagesStartingWith("[MigrationRunner] Repaired").empty());
}

TEST(MigrationRunner, ReportsMissingFolderAndUnopenableDatabase) {
    TemporaryHome home;
    const std::string missing = (home.path() / "no-such-folder").string();
    const auto notAFolder = home.writeFile("plain-file", "x");
    const struct {
        const char* name;
        std::string dbPath;
        std::string migrationsDir;
        MigrationError::Kind kind;
        std::string description;
    } cases[] = {
        {"missing folder", (home.path() / "a.db").string(), missing, MigrationError::Kind::directoryNotFound,
         "MigrationRunner: migrations directory not found at '" + missing + "'"},
        {"folder is a file", (home.path() / "b.db").string(), notAFolder.string(),
         MigrationError::Kind::directoryNotFound,
         "MigrationRunner: migrations directory not found at '" + notAFolder.string() + ": Not a directory'"},
        {"database path is a folder", home.path().string(), shippedMigrationsDir(),
         MigrationError::Kind::connectionFailed,
         "MigrationRunner: connection failed — unable to open database file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            MigrationRunner::run(c.dbPath, c.migrationsDir);
            ADD_FAILURE() << "the run succeeded";
        } catch (const MigrationError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.what(), c.description);
        }
    }
}

TEST(MigrationRunner, FindsBundledMigrationsThenTheSetting) {
    TemporaryHome home;
    const auto resources = home.path() / "share" / "orvalen";
    const auto otherResources = home.path() / "empty-resources";
    home.writeFile("share/orvalen/migrations/001_init.sql", "");
    const MapEnvironment configured({{"ORVALEN_MIGRATIONS_PATH", "/opt/nowhere"}});
    const MapEnvironment empty({{"ORVALEN_MIGRATIONS_PATH", ""}});
    const MapEnvironment unset({});

    EXPECT_EQ(MigrationRunner::resolveMigrationsDir(resources, configured),
              (resources / "migrations").string());
    EXPECT_EQ(MigrationRunner::resolveMigrationsDir(otherResources, configured), "/opt/nowhere");
    EXPECT_EQ(MigrationRunner::resolveMigrationsDir(otherResources, empty), std::nullopt);
    EXPECT_EQ(MigrationRunner::resolveMigrationsDir(otherResources, unset), std::nullopt);
}

}  // namespace
}  // namespace orvalen::store
