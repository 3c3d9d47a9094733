// FrameStore.sqlite.adapter.h: FrameStore over one SQLite connection of its own. A plain class, not
// an actor: each instance has one user at a time (see FrameStore.port.h), and the recorder runs two
// instances on the same file, one for the capture and one for the analyzer.
//
// One mutex covers every call and close(): at quit and at a pipeline restart the main thread closes
// the analyzer's instance while the analyzer may be inside a call on its own strand. The close then
// waits for that call to end, and every later call fails with "connection is closed" instead of
// reaching a closed connection. The lock is only ever held for one synchronous call.
#pragma once

#include <OrvalenSQLiteSupport/Statement.h>
#include <Store/FrameStore.port.h>

#include <filesystem>
#include <mutex>

namespace orvalen::store {

class SQLiteFrameStore final : public FrameStore {
public:
    // Opens (creating the file and its folder if missing) and refuses a schema below version 24
    // (schemaMismatch). A failed constructor leaves no connection open.
    explicit SQLiteFrameStore(const std::filesystem::path& path);
    // The owner calls close(); a connection still open here is closed so that it never leaks.
    ~SQLiteFrameStore() override;
    SQLiteFrameStore(const SQLiteFrameStore&) = delete;
    SQLiteFrameStore& operator=(const SQLiteFrameStore&) = delete;

    void insertFrame(const FrameMetadata& frame) override;
    std::int64_t pendingFrameCount() override;
    std::int64_t totalFrameCount() override;
    std::vector<std::string> imagePathsSince(double timestamp) override;
    std::vector<DbFrame> claimFrames(std::int32_t batchSize) override;
    void markFramesAnalyzed(const std::vector<std::string>& ids) override;
    void markFrameFailed(const std::string& id) override;
    void releaseFrames(const std::vector<std::string>& ids) override;
    void walCheckpoint() override;
    void close() override;

private:
    // With mutex_ held.
    sqlite3* openHandle() const;  // the connection, or queryFailed after close()
    void exec(const char* sql);
    std::int64_t count(const char* sql);

    std::mutex mutex_;
    sqlite3* handle_ = nullptr;                 // guarded by mutex_; nullptr after close()
    sqlitesupport::Statement claimFramesStmt_;  // guarded by mutex_; prepared at the first claim
};

}  // namespace orvalen::store
