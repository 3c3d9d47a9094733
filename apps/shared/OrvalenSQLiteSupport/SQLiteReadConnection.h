// SQLiteReadConnection.h: the read side of ~/.orvalen/orvalen.db, shared by the query tool and the
// recorder's first-question probe. A connection exists only fully opened: query-only, with a
// 1000 ms busy timeout and a schema version the readers understand. It never creates or changes
// the file (SQLite's own -wal/-shm beside a WAL database are the only files it may touch).
// One caller at a time; readers prepare their own statements on handle() and finalize them.
#pragma once

#include <OrvalenSQLiteSupport/DatabaseError.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

namespace orvalen::sqlitesupport {

class SQLiteReadConnection {
public:
    // Throws DatabaseError (notFound, connectionFailed, locked, queryFailed, schemaMismatch).
    explicit SQLiteReadConnection(std::optional<std::filesystem::path> path = std::nullopt);
    ~SQLiteReadConnection();
    SQLiteReadConnection(const SQLiteReadConnection&) = delete;
    SQLiteReadConnection& operator=(const SQLiteReadConnection&) = delete;

    sqlite3* handle() const { return handle_; }

    // ~/.orvalen/orvalen.db under the shared home resolver, the folder the recorder writes to.
    static std::filesystem::path defaultPath();

    // Runs SQL text (any number of statements), discarding rows. Throws queryFailed with SQLite's
    // message, or locked when the database stayed busy.
    static void exec(sqlite3* handle, const char* sql);

    // A JSON array of texts; anything else (invalid JSON, a scalar, an object, a non-text element)
    // gives an empty list. Never fails.
    static std::vector<std::string> parseJsonArray(std::string_view text);

private:
    sqlite3* handle_ = nullptr;
};

// The error for a failed sqlite3_step or sqlite3_prepare_v2 result on a reader's statement: busy
// or locked becomes DatabaseError::locked(), anything else queryFailed with SQLite's message.
DatabaseError stepError(sqlite3* handle, int resultCode);

// SQLite's message for the handle, or "unknown" when there is none.
std::string errorMessage(sqlite3* handle);

// A prepared statement that is finalized on every path.
class Statement {
public:
    // Throws stepError() of the preparation.
    Statement(sqlite3* handle, const std::string& sql);
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return statement_; }
    // SQLite copies the text before returning, so the caller's buffer may go at once.
    void bindText(int index, std::string_view text);
    void bindDouble(int index, double value) { sqlite3_bind_double(statement_, index, value); }
    void bindInt(int index, int value) { sqlite3_bind_int(statement_, index, value); }
    // true for a row, false when done; throws stepError() otherwise.
    bool step();

    std::optional<std::string> optionalText(int column) const;
    std::string text(int column) const { return optionalText(column).value_or(std::string()); }

private:
    sqlite3* handle_;
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace orvalen::sqlitesupport
