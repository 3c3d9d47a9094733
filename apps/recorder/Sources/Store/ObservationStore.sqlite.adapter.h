// ObservationStore.sqlite.adapter.h: ObservationStore over one SQLite connection of its own. An actor:
// public calls hop onto the store's strand, so the connection is used by one call at a time and a
// call's transaction is closed before the next call starts. No *OnStrand body awaits anything, so
// calls never interleave.
#pragma once

#include <Foundation/Actor.h>
#include <Store/ObservationStore.port.h>

#include <filesystem>

#include <sqlite3.h>

namespace orvalen::store {

class SQLiteObservationStore final : public ObservationStore, public Actor {
public:
    // Opens (creating the file and folder if missing), refuses a schema below version 24, then
    // creates observation_entity_attempts or adds its status column to an older one. Throws
    // ObservationStoreError, or the file system's error when the folder cannot be created.
    SQLiteObservationStore(Executor executor, const std::filesystem::path& path);
    // The owner calls close(); a connection still open here is closed so that it never leaks.
    ~SQLiteObservationStore() override;
    SQLiteObservationStore(const SQLiteObservationStore&) = delete;
    SQLiteObservationStore& operator=(const SQLiteObservationStore&) = delete;

    asio::awaitable<std::vector<std::string>> saveObservations(
        std::vector<DbFrame> frames, std::vector<FrameDescription> descriptions) override;
    asio::awaitable<std::vector<UnenrichedObservation>> fetchUnenrichedObservations(
        std::int32_t batchSize) override;
    asio::awaitable<void> markEntityExtractionAttempted(std::vector<std::string> ids) override;
    asio::awaitable<void> markEntityExtractionFailed(std::vector<std::string> ids) override;
    asio::awaitable<std::vector<std::string>> observedFrameIds(std::vector<std::string> frameIds) override;
    asio::awaitable<std::int64_t> reassignObservations(std::vector<std::string> fromTbIds,
                                                       std::string toTbId) override;
    asio::awaitable<void> close() override;

private:
    // Strand only.
    std::vector<std::string> saveObservationsNow(const std::vector<DbFrame>& frames,
                                                 const std::vector<FrameDescription>& descriptions);
    std::vector<UnenrichedObservation> fetchUnenrichedNow(std::int32_t batchSize);
    void markAttemptsNow(const std::vector<std::string>& ids, const char* insertSql);
    std::vector<std::string> observedFrameIdsNow(const std::vector<std::string>& frameIds);
    std::int64_t reassignNow(const std::vector<std::string>& fromTbIds, const std::string& toTbId);
    void closeNow();

    void prepareAttemptsTable();
    sqlite3* openHandle() const;  // the connection, or queryFailed after close()
    void exec(const char* sql);

    sqlite3* handle_ = nullptr;  // strand; nullptr after close()
};

}  // namespace orvalen::store
