// StoreConnection.h: the connection that every store and the migration runner opens on the
// recorder's database (its folder created, WAL, synchronous NORMAL, foreign keys on, a 5000 ms busy
// timeout), and the transaction helpers of the writers. Built on the shared statement layer
// (OrvalenSQLiteSupport/Statement.h). Each caller turns the results into its own error type and
// texts; nothing here throws except the file system's errors.
#pragma once

#include <OrvalenSQLiteSupport/Statement.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sqlite3.h>

namespace orvalen::store {

// The message of a store's error for a call made after close().
inline constexpr const char* kClosedConnectionMessage = "connection is closed";

// Why opening a store's connection failed, for the caller to turn into its own error.
struct OpenFailure {
    enum class Stage { open, pragma } stage = Stage::open;
    std::string message;  // SQLite's, or "unknown"
};

// Creates the folder holding `path` (a failure throws std::filesystem::filesystem_error), opens the
// file read-write (created if missing) and sets the four pragmas. Returns the connection, or nullptr
// with `failure` filled; a half-opened connection is closed before returning.
sqlite3* openStoreConnection(const std::filesystem::path& path, OpenFailure& failure);

// Prepares `sql`, lets `bind` fill its parameters and steps it once. Returns SQLITE_DONE on success,
// otherwise the failing result code with SQLite's message in `message`. The statement is finalised.
int runOnce(sqlite3* handle, const char* sql, const std::function<void(sqlitesupport::Statement&)>& bind,
            std::string& message);

// "ROLLBACK", its own failure ignored: used while another error is being reported.
void rollbackQuietly(sqlite3* handle);

// "COMMIT"; when it fails, "ROLLBACK" too, so the open transaction does not make every later BEGIN
// on the connection fail. Returns the commit's result code, with SQLite's message in `message`.
int commitOrRollback(sqlite3* handle, std::string& message);

}  // namespace orvalen::store
