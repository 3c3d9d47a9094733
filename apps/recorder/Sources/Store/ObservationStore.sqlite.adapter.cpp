// ObservationStore.sqlite.adapter.cpp: see ObservationStore.sqlite.adapter.h. Statements are prepared
// per use (per row inside loops) and finalised at once; nothing is kept between calls.
#include <Store/ObservationStore.sqlite.adapter.h>

#include <Foundation/Uuid.h>
#include <OrvalenSchema/SchemaVersion.h>
#include <Store/StoreConnection.h>
#include <Store/SynchronousBody.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace orvalen::store {

namespace {

std::string jsonArray(const std::vector<std::string>& values) {
    try {
        return nlohmann::json(values).dump();
    } catch (const nlohmann::json::exception&) {
        return "[]";  // text that is not valid UTF-8
    }
}

}  // namespace

SQLiteObservationStore::SQLiteObservationStore(Executor executor, const std::filesystem::path& path)
    : Actor(std::move(executor)) {
    handle_ = openStore<ObservationStoreError>(
        path, {ObservationStoreError::connectionFailed, ObservationStoreError::queryFailed,
               [](const std::string&) {
                   return ObservationStoreError::connectionFailed("Failed to check schema version");
               },
               nullptr,
               [](std::int32_t version) {
                   return ObservationStoreError::queryFailed(
                       "Database schema out of date (version " + std::to_string(version) + ", expected " +
                       std::to_string(SchemaVersion::current) +
                       "). Run 'orvalen recorder install' from Node.js.");
               }});
    try {
        prepareAttemptsTable();
    } catch (...) {
        closeNow();  // nobody can close a store whose constructor threw
        throw;
    }
}

SQLiteObservationStore::~SQLiteObservationStore() {
    closeNow();
}

sqlite3* SQLiteObservationStore::openHandle() const {
    if (handle_ == nullptr) {
        throw ObservationStoreError::queryFailed(kClosedConnectionMessage);
    }
    return handle_;
}

void SQLiteObservationStore::exec(const char* sql) {
    std::string message;
    if (sqlitesupport::execute(openHandle(), sql, message) != SQLITE_OK) {
        throw ObservationStoreError::queryFailed(message);
    }
}

void SQLiteObservationStore::prepareAttemptsTable() {
    exec(
        "CREATE TABLE IF NOT EXISTS observation_entity_attempts ( observation_id TEXT PRIMARY KEY REFERENCES "
        "observations(id) ON DELETE CASCADE, attempted_at REAL NOT NULL, status TEXT NOT NULL DEFAULT "
        "'completed' )");
    bool hasStatus = false;
    {
        sqlitesupport::Statement columns;
        if (columns.prepare(handle_, "PRAGMA table_info(observation_entity_attempts)") != SQLITE_OK) {
            throw ObservationStoreError::queryFailed(sqlitesupport::errorMessage(handle_));
        }
        int result;
        while ((result = columns.step()) == SQLITE_ROW) {
            hasStatus = hasStatus || columns.columnText(1) == "status";
        }
        if (result != SQLITE_DONE) {
            throw ObservationStoreError::queryFailed(sqlitesupport::errorMessage(handle_));
        }
    }
    if (!hasStatus) {
        // A table left by an older schema: its rows were all completed attempts.
        exec("ALTER TABLE observation_entity_attempts ADD COLUMN status TEXT NOT NULL DEFAULT 'completed'");
    }
}

asio::awaitable<std::vector<std::string>> SQLiteObservationStore::saveObservations(
    std::vector<DbFrame> frames, std::vector<FrameDescription> descriptions) {
    return onActor(
        synchronousBody([this, frames = std::move(frames), descriptions = std::move(descriptions)] {
            return saveObservationsNow(frames, descriptions);
        }));
}

std::vector<std::string> SQLiteObservationStore::saveObservationsNow(
    const std::vector<DbFrame>& frames, const std::vector<FrameDescription>& descriptions) {
    exec("BEGIN");
    std::vector<std::string> ids;
    std::string message;
    const std::size_t pairs = std::min(frames.size(), descriptions.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        const DbFrame& frame = frames[i];
        const FrameDescription& description = descriptions[i];
        ids.push_back(makeUuid());
        const auto bind = [&](sqlitesupport::Statement& insert) {
            insert.bindText(1, ids.back());
            insert.bindText(2, frame.id);
            insert.bindDouble(3, frame.timestamp);
            insert.bindText(4, frame.imagePath);
            insert.bindText(5, description.description);
            insert.bindText(6, description.activity);
            insert.bindText(7, jsonArray(description.apps));
            insert.bindText(8, jsonArray(description.topics));
            const std::optional<std::string> stats =
                description.vlmStats ? description.vlmStats->toJsonString() : std::nullopt;
            if (stats) {
                insert.bindText(9, *stats);
            } else {
                insert.bindNull(9);
            }
        };
        if (runOnce(handle_,
                    "INSERT INTO observations (id, frame_id, type, timestamp, image_path, vlm_description, "
                    "activity_type, apps, topics, vlm_stats, created_at) VALUES (?, ?, 'visual', ?, ?, ?, ?, "
                    "?, ?, ?, datetime('now'))",
                    bind, message) != SQLITE_DONE) {
            rollbackQuietly(handle_);
            throw ObservationStoreError::insertFailed(message);
        }
    }
    if (commitOrRollback(handle_, message) != SQLITE_OK) {
        throw ObservationStoreError::queryFailed(message);
    }
    return ids;
}

asio::awaitable<std::vector<UnenrichedObservation>> SQLiteObservationStore::fetchUnenrichedObservations(
    std::int32_t batchSize) {
    return onActor(synchronousBody([this, batchSize] { return fetchUnenrichedNow(batchSize); }));
}

std::vector<UnenrichedObservation> SQLiteObservationStore::fetchUnenrichedNow(std::int32_t batchSize) {
    sqlitesupport::Statement select;
    if (handle_ == nullptr ||
        select.prepare(
            handle_,
            "SELECT o.id, o.vlm_description FROM observations o LEFT JOIN observation_entity_attempts oea "
            "ON oea.observation_id = o.id WHERE oea.observation_id IS NULL AND o.vlm_description IS NOT "
            "NULL AND length(trim(o.vlm_description)) > 0 ORDER BY o.timestamp ASC LIMIT ?") != SQLITE_OK) {
        throw ObservationStoreError::queryFailed("fetchUnenrichedObservations prepare: " +
                                                 (handle_ == nullptr ? std::string(kClosedConnectionMessage)
                                                                     : sqlitesupport::errorMessage(handle_)));
    }
    select.bindInt64(1, batchSize);
    std::vector<UnenrichedObservation> observations;
    int result;
    while ((result = select.step()) == SQLITE_ROW) {
        std::optional<std::string> id = select.columnOptionalText(0);
        std::optional<std::string> description = select.columnOptionalText(1);
        if (id && description) {
            observations.push_back({std::move(*id), std::move(*description)});
        }
    }
    if (result != SQLITE_DONE) {
        throw ObservationStoreError::queryFailed(sqlitesupport::errorMessage(handle_));
    }
    return observations;
}

asio::awaitable<void> SQLiteObservationStore::markEntityExtractionAttempted(std::vector<std::string> ids) {
    return onActor(synchronousBody([this, ids = std::move(ids)] {
        markAttemptsNow(
            ids,
            "INSERT OR IGNORE INTO observation_entity_attempts (observation_id, attempted_at, status) "
            "VALUES (?, strftime('%s', 'now'), 'completed')");
    }));
}

asio::awaitable<void> SQLiteObservationStore::markEntityExtractionFailed(std::vector<std::string> ids) {
    return onActor(synchronousBody([this, ids = std::move(ids)] {
        markAttemptsNow(
            ids,
            "INSERT OR IGNORE INTO observation_entity_attempts (observation_id, attempted_at, status) "
            "VALUES (?, strftime('%s', 'now'), 'failed')");
    }));
}

void SQLiteObservationStore::markAttemptsNow(const std::vector<std::string>& ids, const char* insertSql) {
    if (ids.empty()) {
        return;
    }
    exec("BEGIN");
    std::string message;
    for (const std::string& id : ids) {
        if (runOnce(
                handle_, insertSql, [&](sqlitesupport::Statement& insert) { insert.bindText(1, id); },
                message) != SQLITE_DONE) {
            rollbackQuietly(handle_);
            throw ObservationStoreError::insertFailed(message);
        }
    }
    if (commitOrRollback(handle_, message) != SQLITE_OK) {
        throw ObservationStoreError::queryFailed(message);
    }
}

asio::awaitable<std::vector<std::string>> SQLiteObservationStore::observedFrameIds(
    std::vector<std::string> frameIds) {
    return onActor(
        synchronousBody([this, frameIds = std::move(frameIds)] { return observedFrameIdsNow(frameIds); }));
}

std::vector<std::string> SQLiteObservationStore::observedFrameIdsNow(
    const std::vector<std::string>& frameIds) {
    // In chunks, so that a large batch never meets SQLite's limit on bound parameters.
    constexpr std::size_t kChunk = 500;
    std::vector<std::string> observed;
    for (std::size_t start = 0; start < frameIds.size(); start += kChunk) {
        const std::size_t count = std::min(kChunk, frameIds.size() - start);
        sqlite3* handle = openHandle();
        const std::string sql = "SELECT DISTINCT frame_id FROM observations WHERE frame_id IN (" +
                                sqlitesupport::placeholders(count) + ")";
        sqlitesupport::Statement select;
        if (select.prepare(handle, sql.c_str()) != SQLITE_OK) {
            throw ObservationStoreError::queryFailed(sqlitesupport::errorMessage(handle));
        }
        for (std::size_t i = 0; i < count; ++i) {
            select.bindText(static_cast<int>(i + 1), frameIds[start + i]);
        }
        int result;
        while ((result = select.step()) == SQLITE_ROW) {
            observed.push_back(select.columnText(0));
        }
        if (result != SQLITE_DONE) {
            throw ObservationStoreError::queryFailed(sqlitesupport::errorMessage(handle));
        }
    }
    return observed;
}

asio::awaitable<std::int64_t> SQLiteObservationStore::reassignObservations(std::vector<std::string> fromTbIds,
                                                                           std::string toTbId) {
    return onActor(synchronousBody([this, fromTbIds = std::move(fromTbIds), toTbId = std::move(toTbId)] {
        return reassignNow(fromTbIds, toTbId);
    }));
}

std::int64_t SQLiteObservationStore::reassignNow(const std::vector<std::string>& fromTbIds,
                                                 const std::string& toTbId) {
    if (fromTbIds.empty()) {
        return 0;
    }
    sqlite3* handle = openHandle();
    const std::string sql = "UPDATE observations SET tb_id = ? WHERE tb_id IN (" +
                            sqlitesupport::placeholders(fromTbIds.size()) + ")";
    sqlitesupport::Statement update;
    if (update.prepare(handle, sql.c_str()) != SQLITE_OK) {
        throw ObservationStoreError::queryFailed(sqlitesupport::errorMessage(handle));
    }
    update.bindText(1, toTbId);
    for (std::size_t i = 0; i < fromTbIds.size(); ++i) {
        update.bindText(static_cast<int>(i + 2), fromTbIds[i]);
    }
    if (update.step() != SQLITE_DONE) {
        throw ObservationStoreError::queryFailed(sqlitesupport::errorMessage(handle));
    }
    return sqlite3_changes64(handle);
}

asio::awaitable<void> SQLiteObservationStore::close() {
    return onActor(synchronousBody([this] { closeNow(); }));
}

void SQLiteObservationStore::closeNow() {
    if (handle_ != nullptr) {
        sqlite3_close(handle_);
        handle_ = nullptr;
    }
}

}  // namespace orvalen::store
