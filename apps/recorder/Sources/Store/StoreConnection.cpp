// StoreConnection.cpp: see StoreConnection.h.
#include <Store/StoreConnection.h>

#include <OrvalenSQLiteSupport/UserVersion.h>
#include <OrvalenSchema/SchemaVersion.h>

namespace orvalen::store {

using sqlitesupport::errorMessage;
using sqlitesupport::execute;
using sqlitesupport::Statement;

sqlite3* openStoreConnection(const std::filesystem::path& path, OpenFailure& failure) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        failure = {OpenFailure::Stage::open, errorMessage(handle)};
        sqlite3_close(handle);
        return nullptr;
    }
    // The busy timeout first: switching to WAL, and the first open after a crash (which recovers
    // the log), need the database's lock, which a reader such as the query tool may hold for a moment.
    for (const char* pragma : {"PRAGMA busy_timeout = 5000", "PRAGMA journal_mode = WAL",
                               "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON"}) {
        std::string message;
        if (execute(handle, pragma, message) != SQLITE_OK) {
            failure = {OpenFailure::Stage::pragma, message};
            sqlite3_close(handle);
            return nullptr;
        }
    }
    return handle;
}

sqlite3* openStoreAtCurrentSchema(const std::filesystem::path& path, StoreOpenFailure& failure) {
    OpenFailure opening;
    sqlite3* handle = openStoreConnection(path, opening);
    if (handle == nullptr) {
        failure = {opening.stage == OpenFailure::Stage::open ? StoreOpenFailure::Stage::open
                                                             : StoreOpenFailure::Stage::pragma,
                   opening.message};
        return nullptr;
    }
    const sqlitesupport::UserVersion version = sqlitesupport::readUserVersion(handle);
    switch (version.outcome) {
        case sqlitesupport::UserVersion::Outcome::prepareFailed:
            failure = {StoreOpenFailure::Stage::versionUnreadable, version.message, version.resultCode};
            break;
        case sqlitesupport::UserVersion::Outcome::noRow:
            failure = {StoreOpenFailure::Stage::versionMissing, version.message, version.resultCode};
            break;
        case sqlitesupport::UserVersion::Outcome::value:
            if (version.version >= SchemaVersion::current) {
                return handle;
            }
            failure = {StoreOpenFailure::Stage::outOfDate, {}, 0, version.version};
            break;
    }
    sqlite3_close(handle);  // nobody can close a store whose constructor threw
    return nullptr;
}

int runOnce(sqlite3* handle, const char* sql, const std::function<void(Statement&)>& bind,
            std::string& message) {
    Statement statement;
    int result = statement.prepare(handle, sql);
    if (result == SQLITE_OK) {
        bind(statement);
        result = statement.step();
    }
    if (result != SQLITE_DONE) {
        message = errorMessage(handle);
    }
    return result;
}

void rollbackQuietly(sqlite3* handle) {
    std::string ignored;
    execute(handle, "ROLLBACK", ignored);
}

int commitOrRollback(sqlite3* handle, std::string& message) {
    const int result = execute(handle, "COMMIT", message);
    if (result != SQLITE_OK) {
        rollbackQuietly(handle);
    }
    return result;
}

}  // namespace orvalen::store
