// EntityStore.sqlite.adapter.cpp: see EntityStore.sqlite.adapter.h. One transaction per call: an
// observation's entities are saved all together or not at all.
#include <Store/EntityStore.sqlite.adapter.h>

#include <Foundation/Uuid.h>
#include <OrvalenSchema/SchemaVersion.h>
#include <Store/StoreConnection.h>
#include <Store/SynchronousBody.h>

namespace orvalen::store {

SQLiteEntityStore::SQLiteEntityStore(Executor executor, const std::filesystem::path& path)
    : Actor(std::move(executor)) {
    handle_ = openStore<EntityStoreError>(
        path,
        {EntityStoreError::connectionFailed, EntityStoreError::queryFailed,
         [](const std::string&) { return EntityStoreError::queryFailed("Failed to check schema version"); },
         nullptr,
         [](std::int32_t version) {
             return EntityStoreError::queryFailed(
                 "Database schema out of date (version " + std::to_string(version) + ", expected " +
                 std::to_string(SchemaVersion::current) + "). Run migrations first.");
         }});
}

SQLiteEntityStore::~SQLiteEntityStore() {
    closeNow();
}

asio::awaitable<void> SQLiteEntityStore::saveEntities(std::string observationId,
                                                      std::vector<ExtractedEntity> entities) {
    return onActor(
        synchronousBody([this, observationId = std::move(observationId), entities = std::move(entities)] {
            saveEntitiesNow(observationId, entities);
        }));
}

void SQLiteEntityStore::saveEntitiesNow(const std::string& observationId,
                                        const std::vector<ExtractedEntity>& entities) {
    if (entities.empty()) {
        return;
    }
    if (handle_ == nullptr) {
        throw EntityStoreError::queryFailed("connection is closed");
    }
    std::string message;
    if (sqlitesupport::execute(handle_, "BEGIN", message) != SQLITE_OK) {
        throw EntityStoreError::queryFailed(message);
    }
    for (const ExtractedEntity& entity : entities) {
        const auto bind = [&](sqlitesupport::Statement& insert) {
            insert.bindText(1, makeUuid());
            insert.bindText(2, observationId);
            insert.bindText(3, entity.kind);
            insert.bindText(4, entity.value);
            insert.bindDouble(5, entity.confidence);
        };
        if (runOnce(handle_,
                    "INSERT OR IGNORE INTO observation_entities (entity_id, observation_id, entity_kind, "
                    "entity_value, confidence, created_at) VALUES (?, ?, ?, ?, ?, strftime('%s', 'now'))",
                    bind, message) != SQLITE_DONE) {
            rollbackQuietly(handle_);
            throw EntityStoreError::insertFailed(message);
        }
    }
    if (commitOrRollback(handle_, message) != SQLITE_OK) {
        throw EntityStoreError::queryFailed(message);
    }
}

asio::awaitable<void> SQLiteEntityStore::close() {
    return onActor(synchronousBody([this] { closeNow(); }));
}

void SQLiteEntityStore::closeNow() {
    if (handle_ != nullptr) {
        sqlite3_close(handle_);
        handle_ = nullptr;
    }
}

}  // namespace orvalen::store
