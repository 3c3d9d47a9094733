// TopicBlockStore.sqlite.adapter.h: TopicBlockStore over one SQLite connection of its own, on the
// `topic_blocks` table that the migrations create (version 5). An actor: public calls hop onto the
// store's strand, and no *Now body awaits anything, so each call runs from its first statement to
// its last without another call in between. Nothing is cached between calls: a failed call leaves
// the store as it was, and the next call prepares its statements anew. Log lines begin
// "[TopicBlockStore] ".
#pragma once

#include <Foundation/Actor.h>
#include <TopicBlocks/TopicBlockStore.port.h>

#include <OrvalenSQLiteSupport/Statement.h>

#include <filesystem>
#include <functional>

#include <sqlite3.h>

namespace orvalen::topicblocks {

class SQLiteTopicBlockStore final : public TopicBlockStore, public Actor {
public:
    // Opens the recorder's database (creating the file and folder if missing; WAL, synchronous
    // NORMAL, foreign keys, 5000 ms busy timeout). Throws connectionFailed when it cannot be opened,
    // schemaMismatch below the schema version the recorder requires, or the file system's error when
    // the folder cannot be created.
    SQLiteTopicBlockStore(Executor executor, const std::filesystem::path& path);
    // The owner calls close(); a connection still open here is closed so that it never leaks.
    ~SQLiteTopicBlockStore() override;
    SQLiteTopicBlockStore(const SQLiteTopicBlockStore&) = delete;
    SQLiteTopicBlockStore& operator=(const SQLiteTopicBlockStore&) = delete;

    asio::awaitable<void> save(TopicBlockInsert block) override;
    asio::awaitable<std::optional<TopicBlockInsert>> fetchLatest() override;
    asio::awaitable<std::optional<TopicBlockInsert>> findLatestBefore(double timestamp) override;
    asio::awaitable<void> deleteAll() override;
    asio::awaitable<void> walCheckpoint() override;
    asio::awaitable<std::int64_t> deleteNegativeDuration() override;
    asio::awaitable<std::int64_t> count() override;
    asio::awaitable<CompactionCounts> countByCompaction() override;
    asio::awaitable<std::vector<TopicBlockForGrouping>> findByTimeRange(double from, double to) override;
    asio::awaitable<std::int64_t> claimObservations(std::vector<std::string> ids, std::string tbId) override;
    asio::awaitable<void> deleteBlocks(std::vector<std::string> ids) override;
    asio::awaitable<std::vector<TopicBlockForGrouping>> fetchForCompaction(double from, double to) override;
    asio::awaitable<std::vector<TopicBlockForGrouping>> fetchForCompaction(double from, double to,
                                                                           std::int32_t limit) override;
    asio::awaitable<std::vector<TopicBlockForGrouping>> fetchNextPendingChunk(std::int32_t limit) override;
    asio::awaitable<std::vector<TopicBlockForGrouping>> fetchCompactedAnchors(double from,
                                                                              double to) override;
    asio::awaitable<std::vector<TopicBlockForGrouping>> findByIds(std::vector<std::string> ids) override;
    asio::awaitable<void> setCompactedAt(std::vector<std::string> ids, double timestamp) override;
    asio::awaitable<std::int64_t> applyCompaction(TopicBlockInsert block, double compactedAt,
                                                  std::vector<std::string> absorbedIds) override;
    asio::awaitable<void> close() override;

private:
    using Bind = std::function<void(sqlitesupport::Statement&)>;

    // Strand only.
    void saveNow(const TopicBlockInsert& block);
    std::optional<TopicBlockInsert> readOneInsert(const char* sql, const Bind& bind);
    std::vector<TopicBlockForGrouping> readBlocks(const std::string& sql, const Bind& bind);
    // Parses rows of the eight grouping columns, in the statement's order.
    std::vector<TopicBlockForGrouping> parseTopicBlockRows(sqlitesupport::Statement& statement);
    std::int64_t readCount(const char* sql);
    // Runs one write statement; returns the rows it changed. queryFailed unless it reports done.
    std::int64_t write(const std::string& sql, const Bind& bind);
    // In one transaction: clears the observations' references to the blocks `condition` selects
    // and deletes those blocks. Returns the number of blocks deleted.
    std::int64_t deleteWhere(const char* condition);
    std::int64_t applyCompactionNow(const TopicBlockInsert& block, double compactedAt,
                                    const std::vector<std::string>& absorbedIds);
    void begin();
    void closeNow();
    sqlite3* openHandle() const;  // the connection, or queryFailed after close()

    sqlite3* handle_ = nullptr;  // strand; nullptr after close()
};

}  // namespace orvalen::topicblocks
