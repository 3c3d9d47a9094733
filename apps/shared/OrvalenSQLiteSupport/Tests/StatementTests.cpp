// StatementTests.cpp: the statement layer every database user shares, on real database files: what
// binding copies and keeps, what NULL reads as, both ways of reporting a failure, a lock held by
// another connection, and statements that never keep their connection from closing.
#include <OrvalenSQLiteSupport/Statement.h>

#include <OrvalenSQLiteSupport/UserVersion.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace orvalen::sqlitesupport {
namespace {

using testing::TemporaryHome;

struct CloseConnection {
    void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

Connection open(const std::filesystem::path& path) {
    sqlite3* handle = nullptr;
    sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    return Connection(handle);
}

class StatementTest : public ::testing::Test {
protected:
    TemporaryHome home;
    std::filesystem::path path = home.path() / "test.db";
    Connection connection = open(path);

    void SetUp() override {
        std::string message;
        ASSERT_EQ(execute(connection.get(), "CREATE TABLE t (k TEXT, i INTEGER, r REAL)", message), SQLITE_OK)
            << message;
    }
};

TEST_F(StatementTest, BoundValuesAreCopiedWholeAndReadBack) {
    const std::string withNul("a\0b ü", 6);
    const std::int64_t past32Bits = std::int64_t{1} << 40;
    {
        Statement insert;
        ASSERT_EQ(insert.prepare(connection.get(), "INSERT INTO t VALUES (?, ?, ?)"), SQLITE_OK);
        {
            std::string temporary = withNul;  // gone before the step: SQLite must have copied it
            insert.bindText(1, temporary);
            temporary.assign(temporary.size(), 'x');
        }
        insert.bindInt64(2, past32Bits);
        insert.bindDouble(3, 0.1 + 0.2);
        ASSERT_EQ(insert.step(), SQLITE_DONE);
        insert.reset();  // clears the parameters too: the second row is all NULL
        ASSERT_EQ(insert.step(), SQLITE_DONE);
        insert.reset();
        insert.bindInt64(2, std::numeric_limits<std::int64_t>::min());
        insert.bindNull(3);
        ASSERT_EQ(insert.step(), SQLITE_DONE);
    }
    Statement select(connection.get(), "SELECT k, i, r FROM t ORDER BY rowid");
    ASSERT_TRUE(select.nextRow());
    EXPECT_EQ(select.columnText(0), withNul);
    EXPECT_EQ(select.columnInt64(1), past32Bits);
    EXPECT_EQ(select.columnDouble(2), 0.1 + 0.2);
    EXPECT_EQ(select.columnOptionalDouble(2), 0.1 + 0.2);
    ASSERT_TRUE(select.nextRow());
    EXPECT_TRUE(select.columnIsNull(0));
    EXPECT_EQ(select.columnText(0), "");
    EXPECT_EQ(select.columnOptionalText(0), std::nullopt);
    EXPECT_EQ(select.columnInt64(1), 0);
    EXPECT_EQ(select.columnOptionalInt64(1), std::nullopt);
    EXPECT_EQ(select.columnOptionalDouble(2), std::nullopt);
    ASSERT_TRUE(select.nextRow());
    EXPECT_EQ(select.columnOptionalInt64(1), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(select.nextRow());
}

TEST_F(StatementTest, AnEmptyTextIsNotNull) {
    Statement select(connection.get(), "SELECT '', x'', NULL");
    ASSERT_TRUE(select.nextRow());
    EXPECT_EQ(select.columnOptionalText(0), "");
    EXPECT_EQ(select.columnOptionalText(1), "");  // an empty blob
    EXPECT_EQ(select.columnOptionalText(2), std::nullopt);
}

TEST_F(StatementTest, FailuresComeBackAsCodesOrAsDatabaseErrors) {
    Statement statement;
    EXPECT_EQ(statement.prepare(connection.get(), "SELEC 1"), SQLITE_ERROR);
    EXPECT_FALSE(statement.isPrepared());
    EXPECT_EQ(errorMessage(connection.get()), "near \"SELEC\": syntax error");
    try {
        Statement thrown(connection.get(), std::string("SELECT missing FROM t"));
        FAIL() << "prepared";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::queryFailed);
        EXPECT_EQ(std::string(error.what()), "no such column: missing");
    }

    ASSERT_EQ(statement.prepare(connection.get(), "INSERT INTO t (k) VALUES (json('not json'))"), SQLITE_OK);
    EXPECT_THROW(statement.nextRow(), DatabaseError);
    EXPECT_EQ(errorMessage(connection.get()), "malformed JSON");

    std::string message;
    EXPECT_EQ(execute(connection.get(), "CREATE TABLE t (k)", message), SQLITE_ERROR);
    EXPECT_EQ(message, "table t already exists");
    EXPECT_EQ(errorMessage(nullptr), "unknown");
}

TEST_F(StatementTest, ALockHeldByAnotherConnectionIsLocked) {
    const Connection writer = open(path);
    std::string message;
    ASSERT_EQ(execute(writer.get(), "BEGIN EXCLUSIVE", message), SQLITE_OK) << message;
    sqlite3_busy_timeout(connection.get(), 0);

    Statement select(connection.get(), "SELECT COUNT(*) FROM t");
    const int stepped = select.step();
    EXPECT_TRUE(isBusy(stepped)) << stepped;
    select.reset();
    try {
        select.nextRow();
        FAIL() << "read under an exclusive lock";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::locked);
        EXPECT_EQ(std::string(error.what()), "Database is locked by the recorder. Try again in a moment.");
    }
    EXPECT_TRUE(isBusy(SQLITE_LOCKED_SHAREDCACHE));
    EXPECT_FALSE(isBusy(SQLITE_ERROR));
}

TEST_F(StatementTest, StatementsNeverKeepTheirConnectionOpen) {
    Connection second = open(path);
    {
        Statement kept(second.get(), "SELECT k FROM t");
        Statement moved(std::move(kept));
        EXPECT_FALSE(kept.isPrepared());
        Statement assigned;
        ASSERT_EQ(assigned.prepare(second.get(), "SELECT i FROM t"), SQLITE_OK);
        assigned = std::move(moved);  // finalises the one it held
        EXPECT_TRUE(assigned.isPrepared());
    }
    // sqlite3_close (not _v2) refuses a connection with an unfinalised statement.
    EXPECT_EQ(sqlite3_close(second.release()), SQLITE_OK);

    Connection third = open(path);
    Statement finalisedEarly(third.get(), "SELECT r FROM t");
    finalisedEarly.finalize();
    EXPECT_EQ(sqlite3_close(third.release()), SQLITE_OK);
}

TEST(Placeholders, OneQuestionMarkPerValue) {
    EXPECT_EQ(placeholders(0), "");
    EXPECT_EQ(placeholders(1), "?");
    EXPECT_EQ(placeholders(3), "?, ?, ?");
}

TEST(UserVersion, ReadsTheHeaderOrSaysWhyNot) {
    TemporaryHome home;
    const Connection database = open(home.path() / "versioned.db");
    std::string message;
    ASSERT_EQ(execute(database.get(), "PRAGMA user_version = 24", message), SQLITE_OK);
    const UserVersion version = readUserVersion(database.get());
    EXPECT_EQ(version.outcome, UserVersion::Outcome::value);
    EXPECT_EQ(version.version, 24);

    const Connection notADatabase = open(home.writeFile("text.db", std::string(4096, 't')));
    const UserVersion refused = readUserVersion(notADatabase.get());
    EXPECT_EQ(refused.outcome, UserVersion::Outcome::noRow);  // the header is read at the first step
    EXPECT_EQ(refused.resultCode, SQLITE_NOTADB);
    EXPECT_EQ(refused.message, "file is not a database");
}

}  // namespace
}  // namespace orvalen::sqlitesupport
