// EntityStore.sqlite.adapter.h: EntityStore over one SQLite connection of its own. An actor: calls from
// the analyzer and the backfiller run one at a time on its strand, so a call's transaction never
// interleaves with another's.
#pragma once

#include <Foundation/Actor.h>
#include <Store/EntityStore.port.h>

#include <sqlite3.h>

#include <filesystem>

namespace orvalen::store {

class SQLiteEntityStore final : public EntityStore, public Actor {
public:
    // Opens (creating the file and folder if missing) and refuses a schema below version 24. Throws
    // EntityStoreError, or the file system's error when the folder cannot be created.
    SQLiteEntityStore(Executor executor, const std::filesystem::path& path);
    // The owner calls close(); a connection still open here is closed so that it never leaks.
    ~SQLiteEntityStore() override;
    SQLiteEntityStore(const SQLiteEntityStore&) = delete;
    SQLiteEntityStore& operator=(const SQLiteEntityStore&) = delete;

    asio::awaitable<void> saveEntities(std::string observationId,
                                       std::vector<ExtractedEntity> entities) override;
    asio::awaitable<void> close() override;

private:
    void saveEntitiesNow(const std::string& observationId, const std::vector<ExtractedEntity>& entities);
    void closeNow();

    sqlite3* handle_ = nullptr;  // strand; nullptr after close()
};

}  // namespace orvalen::store
