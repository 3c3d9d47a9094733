// SQLiteReadConnectionTests.cpp: opening the recorder's database for reading: every refusal with
// its message, query-only, a lock held by another connection, and files left as they were found.
#include <OrvalenSQLiteSupport/SQLiteReadConnection.h>
#include <OrvalenSchema/SchemaVersion.h>
#include <OrvalenSQLiteSupport/Statement.h>
#include <OrvalenTestSupport/ReadOnlyFolder.h>
#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace orvalen::sqlitesupport {
namespace {

using testing::RecorderDatabase;
using testing::TemporaryHome;

DatabaseError openError(const std::filesystem::path& path) {
    try {
        SQLiteReadConnection connection(path);
    } catch (const DatabaseError& error) {
        return error;
    }
    throw std::runtime_error("the connection opened");
}

TEST(SQLiteReadConnection, DefaultPathFollowsTheSharedHomeFolder) {
    const TemporaryHome home;
    EXPECT_EQ(SQLiteReadConnection::defaultPath(), home.path() / ".orvalen" / "orvalen.db");
}

TEST(SQLiteReadConnection, MissingFileIsNotFoundAndNothingIsCreated) {
    const TemporaryHome home;
    const DatabaseError error = openError(SQLiteReadConnection::defaultPath());
    EXPECT_EQ(error.kind(), DatabaseError::Kind::notFound);
    EXPECT_EQ(std::string(error.what()),
              "Database not found at " + (home.path() / ".orvalen/orvalen.db").string());
    EXPECT_FALSE(std::filesystem::exists(home.orvalenFolder()));
}

// A data folder on a read-only disk: SQLite can make no index beside the file, so it is read as it
// stands, and nothing is made there.
TEST(SQLiteReadConnection, ADatabaseInAFolderThatCannotBeWrittenIsReadAsItStands) {
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "odd ?#%name.db";
    {
        RecorderDatabase database(path);
        database.exec("CREATE TABLE kept (word TEXT); INSERT INTO kept VALUES ('there');");
    }
    const testing::ReadOnlyFolder readOnly(home.orvalenFolder());
    const SQLiteReadConnection connection(path);
    Statement statement;
    ASSERT_EQ(statement.prepare(connection.handle(), "SELECT word FROM kept"), SQLITE_OK);
    ASSERT_EQ(statement.step(), SQLITE_ROW);
    EXPECT_EQ(statement.columnText(0), "there");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(home.orvalenFolder())) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"odd ?#%name.db"});
}

TEST(SQLiteReadConnection, RefusesOlderSchemasAndAcceptsNewerOnes) {
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "orvalen.db";
    RecorderDatabase database(path);
    for (const int version : {0, 23}) {
        database.setUserVersion(version);
        const DatabaseError error = openError(path);
        EXPECT_EQ(error.kind(), DatabaseError::Kind::schemaMismatch);
        EXPECT_EQ(error.currentVersion(), version);
        EXPECT_EQ(error.expectedVersion(), SchemaVersion::current);
    }
    for (const int version : {24, 25}) {
        database.setUserVersion(version);
        EXPECT_NO_THROW(SQLiteReadConnection{path});
    }
}

TEST(SQLiteReadConnection, NonDatabaseAndEmptyFiles) {
    const TemporaryHome home;
    const auto text =
        home.writeFile("text.db", "this is not a database, only some text that fills the header");
    const DatabaseError notDatabase = openError(text);
    EXPECT_EQ(notDatabase.kind(), DatabaseError::Kind::queryFailed);
    EXPECT_EQ(std::string(notDatabase.what()), "file is not a database");

    const auto empty = home.writeFile("empty.db", "");
    EXPECT_EQ(openError(empty).kind(), DatabaseError::Kind::schemaMismatch);
    EXPECT_EQ(std::filesystem::file_size(empty), 0u) << "an empty file must stay empty";

    EXPECT_EQ(openError(home.path()).kind(), DatabaseError::Kind::connectionFailed) << "a folder";
}

TEST(SQLiteReadConnection, IsQueryOnlyAndExecReportsSQLiteMessages) {
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "orvalen.db";
    RecorderDatabase database(path);
    SQLiteReadConnection connection(path);
    try {
        SQLiteReadConnection::exec(connection.handle(), "DELETE FROM frames");
        FAIL() << "the write ran";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::queryFailed);
        EXPECT_EQ(std::string(error.what()), "attempt to write a readonly database");
    }
    try {
        SQLiteReadConnection::exec(connection.handle(), "SELEC 1");
        FAIL() << "the statement ran";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::queryFailed);
        EXPECT_EQ(std::string(error.what()), "near \"SELEC\": syntax error");
    }
}

TEST(SQLiteReadConnection, ExclusiveLockOfAnotherConnectionIsLocked) {
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "orvalen.db";
    RecorderDatabase database(path);
    database.exec("PRAGMA locking_mode = EXCLUSIVE");
    database.insertFrame("f1", 1);  // the write takes the exclusive lock and keeps it
    const DatabaseError error = openError(path);
    EXPECT_EQ(error.kind(), DatabaseError::Kind::locked);
    EXPECT_EQ(std::string(error.what()), "Database is locked by the recorder. Try again in a moment.");
}

TEST(SQLiteReadConnection, LeavesTheWriteAheadLogUncheckpointed) {
    const TemporaryHome home;
    const auto path = home.orvalenFolder() / "orvalen.db";
    {
        RecorderDatabase database(path);
        database.exec("PRAGMA wal_autocheckpoint = 0");
        sqlite3_db_config(database.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        database.insertFrame("f1", 1);
    }
    const auto mainSize = std::filesystem::file_size(path);
    const std::string before = TemporaryHome::readFile(path);
    { SQLiteReadConnection connection(path); }
    EXPECT_EQ(TemporaryHome::readFile(path), before);
    EXPECT_EQ(std::filesystem::file_size(path), mainSize);
    EXPECT_GT(std::filesystem::file_size(path.string() + "-wal"), 0u);
}

TEST(SQLiteReadConnection, ParsesJsonArraysOfTextsOnly) {
    using Texts = std::vector<std::string>;
    const struct {
        const char* text;
        Texts expected;
    } cases[] = {
        {R"(["a","b"])", {"a", "b"}},
        {"[]", {}},
        {R"(["a",1])", {}},
        {R"({"a":"b"})", {}},
        {"null", {}},
        {"", {}},
        {"[", {}},
        {R"("a")", {}},
        {R"([["a"]])", {}},
        {R"(["a"] ["b"])", {}},
        {R"(["a", null])", {}},
        {"[\"\xff\"]", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SQLiteReadConnection::parseJsonArray(c.text), c.expected);
    }
}

}  // namespace
}  // namespace orvalen::sqlitesupport
