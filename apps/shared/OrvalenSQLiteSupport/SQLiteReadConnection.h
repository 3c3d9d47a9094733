// SQLiteReadConnection.h: the read side of ~/.orvalen/orvalen.db, shared by the query tool and the
// recorder's first-question probe. A connection exists only fully opened: query-only, with a
// 1000 ms busy timeout and a schema version the readers understand. It never creates or changes
// the file (SQLite's own -wal/-shm beside a WAL database are the only files it may touch). In a
// folder this program cannot write (a read-only disk) the file is read as it stands, with nothing
// made beside it.
//
// After a writer's crash, the write-ahead log it left is read back into the log's index by the first
// connection to read while no other has the database open (SQLite's WAL recovery, which reads the
// whole log: about 1 s for 1.5 GB, the log of some 450,000 observations, on the test machine), and
// every other reader
// meanwhile is told SQLITE_BUSY_RECOVERY once its busy timeout has passed. The open waits that out
// for up to kLogRecoveryWait before it reports the database locked (DatabaseError::Hold::logRecovery).
// One caller at a time; readers prepare their own statements (Statement.h) on handle().
#pragma once

#include <OrvalenSQLiteSupport/DatabaseError.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

namespace orvalen::sqlitesupport {

class SQLiteReadConnection {
public:
    static constexpr std::chrono::seconds kLogRecoveryWait{30};

    // Throws DatabaseError (notFound, connectionFailed, locked, queryFailed, schemaMismatch).
    explicit SQLiteReadConnection(std::optional<std::filesystem::path> path = std::nullopt,
                                  std::chrono::milliseconds logRecoveryWait = kLogRecoveryWait);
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
    // The first read of the file, waiting out another connection's log recovery.
    void readSchemaVersion(std::chrono::milliseconds logRecoveryWait);

    sqlite3* handle_ = nullptr;
};

}  // namespace orvalen::sqlitesupport
