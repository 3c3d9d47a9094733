// SQLiteReadConnection.h: the read side of ~/.orvalen/orvalen.db, shared by the query tool and the
// recorder's first-question probe. A connection exists only fully opened: query-only, with a
// 1000 ms busy timeout and a schema version the readers understand. It never creates or changes
// the file (SQLite's own -wal/-shm beside a WAL database are the only files it may touch). In a
// folder this program cannot write (a read-only disk) the file is read as it stands, with nothing
// made beside it.
// One caller at a time; readers prepare their own statements (Statement.h) on handle().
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

}  // namespace orvalen::sqlitesupport
