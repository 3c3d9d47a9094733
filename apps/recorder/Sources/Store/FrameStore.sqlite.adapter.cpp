// FrameStore.sqlite.adapter.cpp: see FrameStore.sqlite.adapter.h. Every statement but the claim is
// prepared per call; the claim runs every analysis cycle, so it is prepared once and re-bound.
#include <Store/FrameStore.sqlite.adapter.h>

#include <Foundation/Log.h>
#include <OrvalenSchema/SchemaVersion.h>
#include <Store/StoreConnection.h>

#include <cerrno>

namespace orvalen::store {

SQLiteFrameStore::SQLiteFrameStore(const std::filesystem::path& path) {
    handle_ = openStore<FrameStoreError>(
        path, {FrameStoreError::connectionFailed, FrameStoreError::queryFailed,
               [](const std::string& message) {
                   return FrameStoreError::queryFailed("Failed to prepare PRAGMA user_version: " + message);
               },
               [](int resultCode) {
                   return FrameStoreError::queryFailed(
                       "PRAGMA user_version returned no rows (rc=" + std::to_string(resultCode) + ")");
               },
               [](std::int32_t version) {
                   return FrameStoreError::schemaMismatch(version, SchemaVersion::current);
               }});
}

SQLiteFrameStore::~SQLiteFrameStore() {
    close();
}

sqlite3* SQLiteFrameStore::openHandle() const {
    if (handle_ == nullptr) {
        throw FrameStoreError::queryFailed(kClosedConnectionMessage);
    }
    return handle_;
}

void SQLiteFrameStore::exec(const char* sql) {
    std::string message;
    if (sqlitesupport::execute(openHandle(), sql, message) != SQLITE_OK) {
        throw FrameStoreError::queryFailed(message);
    }
}

void SQLiteFrameStore::insertFrame(const FrameMetadata& frame) {
    const std::lock_guard lock(mutex_);
    if (handle_ == nullptr) {
        throw FrameStoreError::insertFailed(kClosedConnectionMessage);
    }
    sqlitesupport::Statement statement;
    if (statement.prepare(
            handle_,
            "INSERT INTO frames (id, display_id, captured_at, timestamp, image_path, phash, width, "
            "height) VALUES (?, ?, ?, ?, ?, ?, ?, ?)") != SQLITE_OK) {
        throw FrameStoreError::insertFailed(sqlitesupport::errorMessage(handle_));
    }
    statement.bindText(1, frame.id);
    statement.bindText(2, frame.displayId);
    statement.bindText(3, frame.capturedAt);
    statement.bindDouble(4, frame.timestamp);
    statement.bindText(5, frame.imagePath);
    statement.bindText(6, frame.phash);
    statement.bindInt64(7, frame.width);
    statement.bindInt64(8, frame.height);
    if (const int result = statement.step(); result != SQLITE_DONE) {
        const std::string message = sqlitesupport::errorMessage(handle_);
        // SQLite says a full disk (ENOSPC) so; a quota reached comes as an I/O error of EDQUOT.
        const bool noRoom = (result & 0xFF) == SQLITE_FULL || sqlite3_system_errno(handle_) == EDQUOT;
        throw noRoom ? FrameStoreError::diskFull(message) : FrameStoreError::insertFailed(message);
    }
}

std::int64_t SQLiteFrameStore::count(const char* sql) {
    sqlite3* handle = openHandle();
    sqlitesupport::Statement statement;
    if (statement.prepare(handle, sql) != SQLITE_OK) {
        throw FrameStoreError::queryFailed(sqlitesupport::errorMessage(handle));
    }
    const int result = statement.step();
    if (result != SQLITE_ROW) {
        throw FrameStoreError::queryFailed("COUNT(*) returned no rows (rc=" + std::to_string(result) + ")");
    }
    return statement.columnInt64(0);
}

std::int64_t SQLiteFrameStore::pendingFrameCount() {
    const std::lock_guard lock(mutex_);
    return count("SELECT COUNT(*) FROM frames WHERE analyzed = 0");
}

std::int64_t SQLiteFrameStore::totalFrameCount() {
    const std::lock_guard lock(mutex_);
    return count("SELECT COUNT(*) FROM frames");
}

std::vector<std::string> SQLiteFrameStore::imagePathsSince(double timestamp) {
    const std::lock_guard lock(mutex_);
    sqlite3* handle = openHandle();
    sqlitesupport::Statement statement;
    if (statement.prepare(handle, "SELECT image_path FROM frames WHERE timestamp >= ?") != SQLITE_OK) {
        throw FrameStoreError::queryFailed(sqlitesupport::errorMessage(handle));
    }
    statement.bindDouble(1, timestamp);
    std::vector<std::string> paths;
    int result = SQLITE_ROW;
    while ((result = statement.step()) == SQLITE_ROW) {
        paths.push_back(statement.columnText(0));
    }
    if (result != SQLITE_DONE) {
        throw FrameStoreError::queryFailed(sqlitesupport::errorMessage(handle));
    }
    return paths;
}

std::vector<DbFrame> SQLiteFrameStore::claimFrames(std::int32_t batchSize) {
    const std::lock_guard lock(mutex_);
    sqlite3* handle = openHandle();
    if (!claimFramesStmt_.isPrepared() &&
        claimFramesStmt_.prepare(
            handle,
            "SELECT id, display_id, captured_at, timestamp, image_path, phash, width, height, "
            "retry_count FROM frames WHERE analyzed = 0 AND retry_count < 3 ORDER BY timestamp "
            "ASC LIMIT ?") != SQLITE_OK) {
        throw FrameStoreError::queryFailed(sqlitesupport::errorMessage(handle));
    }
    claimFramesStmt_.reset();
    claimFramesStmt_.bindInt64(1, batchSize);
    std::vector<DbFrame> frames;
    for (;;) {
        const int result = claimFramesStmt_.step();
        if (result == SQLITE_DONE) {
            break;
        }
        if (result != SQLITE_ROW) {
            // A busy or broken database must not look like "nothing to analyse".
            const std::string message = sqlitesupport::errorMessage(handle);
            claimFramesStmt_.reset();
            throw FrameStoreError::queryFailed(message);
        }
        const sqlitesupport::Statement& row = claimFramesStmt_;
        frames.push_back({row.columnText(0), row.columnText(1), row.columnText(2), row.columnDouble(3),
                          row.columnText(4), row.columnText(5), static_cast<std::int32_t>(row.columnInt64(6)),
                          static_cast<std::int32_t>(row.columnInt64(7)),
                          static_cast<std::int32_t>(row.columnInt64(8))});
    }
    // Reset now so the finished read does not pin a WAL snapshot until the next claim.
    claimFramesStmt_.reset();
    return frames;
}

void SQLiteFrameStore::markFramesAnalyzed(const std::vector<std::string>& ids) {
    const std::lock_guard lock(mutex_);
    if (ids.empty()) {
        return;
    }
    sqlite3* handle = openHandle();
    const std::string sql =
        "UPDATE frames SET analyzed = 1 WHERE id IN (" + sqlitesupport::placeholders(ids.size()) + ")";
    sqlitesupport::Statement statement;
    if (statement.prepare(handle, sql.c_str()) != SQLITE_OK) {
        throw FrameStoreError::queryFailed(sqlitesupport::errorMessage(handle));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        statement.bindText(static_cast<int>(i + 1), ids[i]);
    }
    if (statement.step() != SQLITE_DONE) {
        throw FrameStoreError::queryFailed(sqlitesupport::errorMessage(handle));
    }
}

void SQLiteFrameStore::markFrameFailed(const std::string& id) {
    const std::lock_guard lock(mutex_);
    sqlite3* handle = openHandle();
    sqlitesupport::Statement statement;
    // Both assignments read retry_count from before the update: the third failure gives up.
    if (statement.prepare(
            handle,
            "UPDATE frames SET retry_count = retry_count + 1, analyzed = CASE WHEN retry_count + 1 >= "
            "3 THEN 2 ELSE 0 END WHERE id = ?") != SQLITE_OK) {
        throw FrameStoreError::queryFailed(sqlitesupport::errorMessage(handle));
    }
    statement.bindText(1, id);
    if (statement.step() != SQLITE_DONE) {
        throw FrameStoreError::queryFailed(sqlitesupport::errorMessage(handle));
    }
}

void SQLiteFrameStore::releaseFrames(const std::vector<std::string>& ids) {
    if (ids.empty()) {
        return;
    }
    // A claim never marks frames as taken, so they are claimable again as they stand.
    log("[FrameStore] Released " + std::to_string(ids.size()) +
        " frames back to pool (bridge crash recovery)");
}

void SQLiteFrameStore::walCheckpoint() {
    const std::lock_guard lock(mutex_);
    exec("PRAGMA wal_checkpoint(PASSIVE)");
}

void SQLiteFrameStore::close() {
    const std::lock_guard lock(mutex_);
    claimFramesStmt_.finalize();  // before the connection, or sqlite3_close would refuse
    if (handle_ != nullptr) {
        sqlite3_close(handle_);
        handle_ = nullptr;
    }
}

}  // namespace orvalen::store
