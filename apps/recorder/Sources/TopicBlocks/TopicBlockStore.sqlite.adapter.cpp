// TopicBlockStore.sqlite.adapter.cpp: see TopicBlockStore.sqlite.adapter.h. Statements are prepared
// per call and finalised at once. The save log lines name SQLite's result codes because a
// constraint (19) and a busy database (5) are the usual causes.
#include <TopicBlocks/TopicBlockStore.sqlite.adapter.h>

#include <Foundation/Log.h>
#include <OrvalenSchema/SchemaVersion.h>
#include <Store/StoreConnection.h>
#include <Store/SynchronousBody.h>

#include <algorithm>
#include <iterator>

namespace orvalen::topicblocks {

namespace {

using sqlitesupport::errorMessage;
using sqlitesupport::placeholders;
using sqlitesupport::Statement;

// The columns every grouping read returns, in the order parseTopicBlockRows reads them.
const std::string kSelectForGrouping =
    "SELECT id, recording_id, duration, from_ts, to_ts, observation_count, effort_seconds, classification "
    "FROM topic_blocks WHERE recording_id = '" +
    std::string(kRecorderRecordingId) + "' ";
const std::string kSelectInsert =
    "SELECT id, recording_id, context_ids, classification, duration, from_ts, to_ts, observation_count, "
    "effort_seconds FROM topic_blocks WHERE recording_id = '" +
    std::string(kRecorderRecordingId) + "' ";

// A repeated id turns the insert into an update of the written columns; created_at and
// compacted_at keep their values.
constexpr const char* kUpsert =
    "INSERT INTO topic_blocks (id, recording_id, context_ids, classification, duration, from_ts, to_ts, "
    "observation_count, effort_seconds, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now')) "
    "ON CONFLICT(id) DO UPDATE SET recording_id = excluded.recording_id, context_ids = excluded.context_ids, "
    "classification = excluded.classification, duration = excluded.duration, from_ts = excluded.from_ts, "
    "to_ts = excluded.to_ts, observation_count = excluded.observation_count, "
    "effort_seconds = excluded.effort_seconds";

void bindIds(Statement& statement, int firstIndex, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        statement.bindText(firstIndex + static_cast<int>(i), ids[i]);
    }
}

std::string inList(const std::vector<std::string>& ids) {
    return "(" + placeholders(ids.size()) + ")";
}

}  // namespace

SQLiteTopicBlockStore::SQLiteTopicBlockStore(Executor executor, const std::filesystem::path& path)
    : Actor(std::move(executor)) {
    // A file that is not a database opens, and fails at its first pragma: both are a connection
    // that could not be opened.
    handle_ = store::openStore<TopicBlockStoreError>(
        path, {TopicBlockStoreError::connectionFailed, TopicBlockStoreError::connectionFailed,
               TopicBlockStoreError::connectionFailed, nullptr, [](std::int32_t version) {
                   return TopicBlockStoreError::schemaMismatch(version, SchemaVersion::current);
               }});
}

SQLiteTopicBlockStore::~SQLiteTopicBlockStore() {
    closeNow();
}

sqlite3* SQLiteTopicBlockStore::openHandle() const {
    if (handle_ == nullptr) {
        throw TopicBlockStoreError::queryFailed(store::kClosedConnectionMessage);
    }
    return handle_;
}

asio::awaitable<void> SQLiteTopicBlockStore::save(TopicBlockInsert block) {
    return onActor(store::synchronousBody([this, block = std::move(block)] { saveNow(block); }));
}

void SQLiteTopicBlockStore::saveNow(const TopicBlockInsert& block) {
    Statement upsert;
    if (handle_ == nullptr || upsert.prepare(handle_, kUpsert) != SQLITE_OK) {
        const std::string message =
            handle_ == nullptr ? store::kClosedConnectionMessage : errorMessage(handle_);
        log("[TopicBlockStore] save() prepare FAILED: " + message);
        throw TopicBlockStoreError::insertFailed(message);
    }
    upsert.bindText(1, block.id);
    upsert.bindText(2, block.recordingId);
    upsert.bindText(3, block.contextIds);
    upsert.bindText(4, block.classification);
    upsert.bindDouble(5, block.duration);
    upsert.bindDouble(6, block.fromTs);
    upsert.bindDouble(7, block.toTs);
    upsert.bindInt64(8, block.observationCount);
    upsert.bindDouble(9, block.effortSeconds);
    const int result = upsert.step();
    if (result != SQLITE_DONE) {
        const std::string message = errorMessage(handle_);
        log("[TopicBlockStore] save() step FAILED rc=" + std::to_string(result) + ": " + message +
            " [SQLITE_CONSTRAINT=19, SQLITE_BUSY=5]");
        throw TopicBlockStoreError::insertFailed(message);
    }
}

asio::awaitable<std::optional<TopicBlockInsert>> SQLiteTopicBlockStore::fetchLatest() {
    return onActor(store::synchronousBody([this] {
        const std::string sql = kSelectInsert + "ORDER BY to_ts DESC, from_ts DESC LIMIT 1";
        return readOneInsert(sql.c_str(), [](Statement&) {});
    }));
}

asio::awaitable<std::optional<TopicBlockInsert>> SQLiteTopicBlockStore::findLatestBefore(double timestamp) {
    return onActor(store::synchronousBody([this, timestamp] {
        const std::string sql = kSelectInsert + "AND to_ts <= ? ORDER BY to_ts DESC, from_ts DESC LIMIT 1";
        return readOneInsert(sql.c_str(),
                             [timestamp](Statement& select) { select.bindDouble(1, timestamp); });
    }));
}

std::optional<TopicBlockInsert> SQLiteTopicBlockStore::readOneInsert(const char* sql, const Bind& bind) {
    sqlite3* handle = openHandle();
    Statement select;
    if (select.prepare(handle, sql) != SQLITE_OK) {
        throw TopicBlockStoreError::queryFailed(errorMessage(handle));
    }
    bind(select);
    const int result = select.step();
    if (result == SQLITE_DONE) {
        return std::nullopt;
    }
    if (result != SQLITE_ROW) {
        throw TopicBlockStoreError::queryFailed(errorMessage(handle));
    }
    return TopicBlockInsert{
        .id = select.columnText(0),
        .recordingId = select.columnText(1),
        .contextIds = select.columnText(2),
        .classification = select.columnText(3),
        .duration = select.columnDouble(4),
        .fromTs = select.columnDouble(5),
        .toTs = select.columnDouble(6),
        .observationCount = select.columnInt64(7),
        .effortSeconds = select.columnDouble(8),  // NULL reads as 0
    };
}

asio::awaitable<void> SQLiteTopicBlockStore::deleteAll() {
    return onActor(store::synchronousBody([this] { deleteWhere("1"); }));
}

asio::awaitable<std::int64_t> SQLiteTopicBlockStore::deleteNegativeDuration() {
    return onActor(store::synchronousBody([this] { return deleteWhere("duration < 0"); }));
}

std::int64_t SQLiteTopicBlockStore::deleteWhere(const char* condition) {
    sqlite3* handle = openHandle();
    begin();
    std::int64_t deleted = 0;
    try {
        write("UPDATE observations SET tb_id = NULL WHERE tb_id IN (SELECT id FROM topic_blocks WHERE " +
                  std::string(condition) + ")",
              [](Statement&) {});
        deleted = write("DELETE FROM topic_blocks WHERE " + std::string(condition), [](Statement&) {});
    } catch (const TopicBlockStoreError&) {
        store::rollbackQuietly(handle);
        throw;
    }
    std::string message;
    if (store::commitOrRollback(handle, message) != SQLITE_OK) {
        throw TopicBlockStoreError::queryFailed(message);
    }
    return deleted;
}

asio::awaitable<void> SQLiteTopicBlockStore::walCheckpoint() {
    return onActor(store::synchronousBody([this] {
        std::string message;
        if (sqlitesupport::execute(openHandle(), "PRAGMA wal_checkpoint(PASSIVE)", message) != SQLITE_OK) {
            throw TopicBlockStoreError::queryFailed(message);
        }
    }));
}

asio::awaitable<std::int64_t> SQLiteTopicBlockStore::count() {
    return onActor(store::synchronousBody([this] {
        const std::string sql = "SELECT COUNT(*) FROM topic_blocks WHERE recording_id = '" +
                                std::string(kRecorderRecordingId) + "'";
        return readCount(sql.c_str());
    }));
}

asio::awaitable<CompactionCounts> SQLiteTopicBlockStore::countByCompaction() {
    return onActor(store::synchronousBody([this] {
        const std::string where = " FROM topic_blocks WHERE recording_id = '" +
                                  std::string(kRecorderRecordingId) + "' AND compacted_at IS ";
        return CompactionCounts{.pending = readCount(("SELECT COUNT(*)" + where + "NULL").c_str()),
                                .compacted = readCount(("SELECT COUNT(*)" + where + "NOT NULL").c_str())};
    }));
}

std::int64_t SQLiteTopicBlockStore::readCount(const char* sql) {
    sqlite3* handle = openHandle();
    Statement select;
    if (select.prepare(handle, sql) != SQLITE_OK || select.step() != SQLITE_ROW) {
        throw TopicBlockStoreError::queryFailed(errorMessage(handle));
    }
    return select.columnInt64(0);
}

asio::awaitable<std::vector<TopicBlockForGrouping>> SQLiteTopicBlockStore::findByTimeRange(double from,
                                                                                           double to) {
    return onActor(store::synchronousBody([this, from, to] {
        return readBlocks(
            kSelectForGrouping +
                "AND from_ts >= ? AND to_ts <= ? AND compacted_at IS NOT NULL AND duration > 10 "
                "AND observation_count >= 3 ORDER BY from_ts ASC",
            [from, to](Statement& select) {
                select.bindDouble(1, from);
                select.bindDouble(2, to);
            });
    }));
}

asio::awaitable<std::vector<TopicBlockForGrouping>> SQLiteTopicBlockStore::fetchForCompaction(double from,
                                                                                              double to) {
    return onActor(store::synchronousBody([this, from, to] {
        return readBlocks(kSelectForGrouping +
                              "AND from_ts >= ? AND to_ts <= ? AND compacted_at IS NULL ORDER BY from_ts ASC",
                          [from, to](Statement& select) {
                              select.bindDouble(1, from);
                              select.bindDouble(2, to);
                          });
    }));
}

asio::awaitable<std::vector<TopicBlockForGrouping>> SQLiteTopicBlockStore::fetchForCompaction(
    double from, double to, std::int32_t limit) {
    return onActor(store::synchronousBody([this, from, to, limit] {
        return readBlocks(
            kSelectForGrouping +
                "AND from_ts >= ? AND to_ts <= ? AND compacted_at IS NULL ORDER BY from_ts ASC LIMIT ?",
            [from, to, limit](Statement& select) {
                select.bindDouble(1, from);
                select.bindDouble(2, to);
                select.bindInt64(3, limit);
            });
    }));
}

asio::awaitable<std::vector<TopicBlockForGrouping>> SQLiteTopicBlockStore::fetchNextPendingChunk(
    std::int32_t limit) {
    return onActor(store::synchronousBody([this, limit] {
        return readBlocks(kSelectForGrouping + "AND compacted_at IS NULL ORDER BY from_ts DESC LIMIT ?",
                          [limit](Statement& select) { select.bindInt64(1, limit); });
    }));
}

asio::awaitable<std::vector<TopicBlockForGrouping>> SQLiteTopicBlockStore::fetchCompactedAnchors(double from,
                                                                                                 double to) {
    return onActor(store::synchronousBody([this, from, to] {
        return readBlocks(
            kSelectForGrouping +
                "AND from_ts >= ? AND to_ts <= ? AND compacted_at IS NOT NULL ORDER BY from_ts ASC",
            [from, to](Statement& select) {
                select.bindDouble(1, from);
                select.bindDouble(2, to);
            });
    }));
}

asio::awaitable<std::vector<TopicBlockForGrouping>> SQLiteTopicBlockStore::findByIds(
    std::vector<std::string> ids) {
    return onActor(store::synchronousBody([this, ids = std::move(ids)] {
        if (ids.empty()) {
            return std::vector<TopicBlockForGrouping>{};
        }
        return readBlocks(kSelectForGrouping + "AND id IN " + inList(ids) +
                              " AND compacted_at IS NOT NULL ORDER BY from_ts ASC",
                          [&ids](Statement& select) { bindIds(select, 1, ids); });
    }));
}

std::vector<TopicBlockForGrouping> SQLiteTopicBlockStore::readBlocks(const std::string& sql,
                                                                     const Bind& bind) {
    sqlite3* handle = openHandle();
    Statement select;
    if (select.prepare(handle, sql.c_str()) != SQLITE_OK) {
        throw TopicBlockStoreError::queryFailed(errorMessage(handle));
    }
    bind(select);
    return parseTopicBlockRows(select);
}

std::vector<TopicBlockForGrouping> SQLiteTopicBlockStore::parseTopicBlockRows(Statement& statement) {
    std::vector<TopicBlockForGrouping> blocks;
    int result;
    while ((result = statement.step()) == SQLITE_ROW) {
        blocks.push_back(groupingViewOf(statement.columnText(0), statement.columnText(1),
                                        statement.columnDouble(2), statement.columnDouble(3),
                                        statement.columnDouble(4), statement.columnInt64(5),
                                        statement.columnOptionalDouble(6), statement.columnText(7)));
    }
    if (result != SQLITE_DONE) {
        // A busy or broken database must not look like fewer blocks.
        throw TopicBlockStoreError::queryFailed(errorMessage(handle_));
    }
    return blocks;
}

asio::awaitable<std::int64_t> SQLiteTopicBlockStore::claimObservations(std::vector<std::string> ids,
                                                                       std::string tbId) {
    return onActor(
        store::synchronousBody([this, ids = std::move(ids), tbId = std::move(tbId)]() -> std::int64_t {
            if (ids.empty()) {
                return 0;
            }
            return write("UPDATE observations SET tb_id = ? WHERE tb_id IS NULL AND id IN " + inList(ids),
                         [&](Statement& update) {
                             update.bindText(1, tbId);
                             bindIds(update, 2, ids);
                         });
        }));
}

asio::awaitable<void> SQLiteTopicBlockStore::deleteBlocks(std::vector<std::string> ids) {
    return onActor(store::synchronousBody([this, ids = std::move(ids)] {
        if (!ids.empty()) {
            write("DELETE FROM topic_blocks WHERE id IN " + inList(ids),
                  [&ids](Statement& remove) { bindIds(remove, 1, ids); });
        }
    }));
}

asio::awaitable<void> SQLiteTopicBlockStore::setCompactedAt(std::vector<std::string> ids, double timestamp) {
    return onActor(store::synchronousBody([this, ids = std::move(ids), timestamp] {
        if (!ids.empty()) {
            write("UPDATE topic_blocks SET compacted_at = ? WHERE id IN " + inList(ids),
                  [&](Statement& update) {
                      update.bindDouble(1, timestamp);
                      bindIds(update, 2, ids);
                  });
        }
    }));
}

std::int64_t SQLiteTopicBlockStore::write(const std::string& sql, const Bind& bind) {
    sqlite3* handle = openHandle();
    std::string message;
    if (store::runOnce(handle, sql.c_str(), bind, message) != SQLITE_DONE) {
        throw TopicBlockStoreError::queryFailed(message);
    }
    return sqlite3_changes64(handle);
}

asio::awaitable<std::int64_t> SQLiteTopicBlockStore::applyCompaction(TopicBlockInsert block,
                                                                     double compactedAt,
                                                                     std::vector<std::string> absorbedIds) {
    return onActor(store::synchronousBody(
        [this, block = std::move(block), compactedAt, absorbedIds = std::move(absorbedIds)] {
            return applyCompactionNow(block, compactedAt, absorbedIds);
        }));
}

std::int64_t SQLiteTopicBlockStore::applyCompactionNow(const TopicBlockInsert& block, double compactedAt,
                                                       const std::vector<std::string>& absorbedIds) {
    sqlite3* handle = openHandle();
    // Deleting the block's own id would throw away the block just written.
    std::vector<std::string> absorbed;
    std::copy_if(absorbedIds.begin(), absorbedIds.end(), std::back_inserter(absorbed),
                 [&block](const std::string& id) { return id != block.id; });
    begin();
    std::int64_t moved = 0;
    try {
        saveNow(block);
        write("UPDATE topic_blocks SET compacted_at = ? WHERE id = ?", [&](Statement& update) {
            update.bindDouble(1, compactedAt);
            update.bindText(2, block.id);
        });
        if (!absorbed.empty()) {
            moved = write("UPDATE observations SET tb_id = ? WHERE tb_id IN " + inList(absorbed),
                          [&](Statement& update) {
                              update.bindText(1, block.id);
                              bindIds(update, 2, absorbed);
                          });
            write("DELETE FROM topic_blocks WHERE id IN " + inList(absorbed),
                  [&absorbed](Statement& remove) { bindIds(remove, 1, absorbed); });
        }
    } catch (const TopicBlockStoreError& error) {
        store::rollbackQuietly(handle);
        log("[TopicBlockStore] applyCompaction() rolled back for " + block.id + ": " + error.what());
        throw;
    }
    std::string message;
    if (store::commitOrRollback(handle, message) != SQLITE_OK) {
        log("[TopicBlockStore] applyCompaction() commit FAILED for " + block.id + ": " + message);
        throw TopicBlockStoreError::queryFailed(message);
    }
    return moved;
}

void SQLiteTopicBlockStore::begin() {
    // IMMEDIATE takes the write lock at once: a transaction that reads first and writes later could
    // otherwise fail half-way with a busy database.
    std::string message;
    if (sqlitesupport::execute(openHandle(), "BEGIN IMMEDIATE", message) != SQLITE_OK) {
        throw TopicBlockStoreError::queryFailed(message);
    }
}

asio::awaitable<void> SQLiteTopicBlockStore::close() {
    return onActor(store::synchronousBody([this] { closeNow(); }));
}

void SQLiteTopicBlockStore::closeNow() {
    if (handle_ != nullptr) {
        sqlite3_close(handle_);
        handle_ = nullptr;
    }
}

}  // namespace orvalen::topicblocks
