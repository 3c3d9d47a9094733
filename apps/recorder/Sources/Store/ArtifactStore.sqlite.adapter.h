// ArtifactStore.sqlite.adapter.h: ArtifactStore over one SQLite connection of its own. An actor: calls
// run one at a time on its strand. Reading never fails on malformed stored JSON or dates: they read
// as empty lists and the 1970 time.
#pragma once

#include <Foundation/Actor.h>
#include <Store/ArtifactStore.port.h>

#include <sqlite3.h>

#include <filesystem>

namespace orvalen::store {

class SQLiteArtifactStore final : public ArtifactStore, public Actor {
public:
    // Opens (creating the file and folder if missing) and refuses a schema below version 24
    // (schemaMismatch). Throws ArtifactStoreError, or the file system's error for the folder.
    SQLiteArtifactStore(Executor executor, const std::filesystem::path& path);
    // The owner calls close(); a connection still open here is closed so that it never leaks.
    ~SQLiteArtifactStore() override;
    SQLiteArtifactStore(const SQLiteArtifactStore&) = delete;
    SQLiteArtifactStore& operator=(const SQLiteArtifactStore&) = delete;

    asio::awaitable<void> save(std::string id, ArtifactFormat format, std::string content,
                               std::string sourceBlockIds, std::string recordingId) override;
    asio::awaitable<void> update(std::string id, std::string content, std::string corrections) override;
    asio::awaitable<std::vector<StoredArtifact>> fetchRecent(std::int32_t limit) override;
    asio::awaitable<void> close() override;

private:
    struct NewArtifact {
        std::string id;
        ArtifactFormat format;
        std::string content;
        std::string sourceBlockIds;
        std::string recordingId;
    };
    void saveNow(const NewArtifact& artifact);
    void updateNow(const std::string& id, const std::string& content, const std::string& corrections);
    std::vector<StoredArtifact> fetchRecentNow(std::int32_t limit);
    void closeNow();

    sqlite3* handle_ = nullptr;  // strand; nullptr after close()
};

}  // namespace orvalen::store
