// StoreConnection.h: the connection that every store and the migration runner opens on the
// recorder's database (its folder created, WAL, synchronous NORMAL, foreign keys on, a 5000 ms busy
// timeout), the store open sequence every store runs on it (the connection, then the schema version
// it needs), and the transaction helpers of the writers. Built on the shared statement layer
// (OrvalenSQLiteSupport/Statement.h). Each caller words the failures as its own error type
// (StoreOpenErrors for the open sequence); nothing else here throws but the file system's errors.
#pragma once

#include <OrvalenSQLiteSupport/Statement.h>

#include <cstdint>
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

// Why a store could not be opened at the schema this build writes.
struct StoreOpenFailure {
    enum class Stage {
        open,               // SQLite could not open the file (`message`)
        pragma,             // a pragma of the connection failed (`message`)
        versionUnreadable,  // PRAGMA user_version could not be prepared (`message`)
        versionMissing,     // PRAGMA user_version gave no row (`resultCode`)
        outOfDate,          // the database's schema is at `version`, older than this build's
    };
    Stage stage = Stage::open;
    std::string message;
    int resultCode = 0;
    std::int32_t version = 0;
};

// The store open sequence, written once for every store: the connection (openStoreConnection),
// then the database's schema version, which must be at least the one this build writes
// (SchemaVersion::current). Returns the connection, or nullptr with `failure` filled, the
// connection closed.
sqlite3* openStoreAtCurrentSchema(const std::filesystem::path& path, StoreOpenFailure& failure);

// How a store words each way its opening can fail, as its own error type.
template <typename Error>
struct StoreOpenErrors {
    Error (*openFailed)(const std::string& message);
    Error (*pragmaFailed)(const std::string& message);
    Error (*versionUnreadable)(const std::string& message);
    // None: a version query without a row counts as version 0.
    Error (*versionMissing)(int resultCode);
    Error (*outOfDate)(std::int32_t version);
};

// openStoreAtCurrentSchema, throwing the store's error as `errors` words it.
template <typename Error>
sqlite3* openStore(const std::filesystem::path& path, const StoreOpenErrors<Error>& errors) {
    StoreOpenFailure failure;
    if (sqlite3* handle = openStoreAtCurrentSchema(path, failure)) {
        return handle;
    }
    using Stage = StoreOpenFailure::Stage;
    switch (failure.stage) {
        case Stage::open:
            throw errors.openFailed(failure.message);
        case Stage::pragma:
            throw errors.pragmaFailed(failure.message);
        case Stage::versionUnreadable:
            throw errors.versionUnreadable(failure.message);
        case Stage::versionMissing:
            throw errors.versionMissing != nullptr ? errors.versionMissing(failure.resultCode)
                                                   : errors.outOfDate(0);
        case Stage::outOfDate:
            break;
    }
    throw errors.outOfDate(failure.version);
}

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
