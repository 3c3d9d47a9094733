// TopicBlockStore.port.h: the `topic_blocks` table's operations, through which the compactor and
// every other user reaches topic blocks (records in TopicBlockRecords.h).
//
// Implemented by SQLiteTopicBlockStore, an actor: every call runs whole on its strand, so two calls
// never interleave. Arguments are taken by value because the calls are coroutines that outlive the
// caller's expression. Every operation but close() can fail with TopicBlockStoreError; after
// close() every call fails with the message "connection is closed".
#pragma once

#include <Store/StoreError.h>
#include <TopicBlocks/TopicBlockRecords.h>

#include <asio.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::topicblocks {

enum class TopicBlockStoreErrorKind { connectionFailed, queryFailed, insertFailed, schemaMismatch };

// The message of the first three cases is SQLite's message for the failing call.
class TopicBlockStoreError : public store::StoreError<TopicBlockStoreErrorKind> {
public:
    static TopicBlockStoreError connectionFailed(const std::string& message) {
        return {Kind::connectionFailed, message, "TopicBlockStore connection failed: " + message};
    }
    static TopicBlockStoreError queryFailed(const std::string& message) {
        return {Kind::queryFailed, message, "TopicBlockStore query failed: " + message};
    }
    static TopicBlockStoreError insertFailed(const std::string& message) {
        return {Kind::insertFailed, message, "TopicBlockStore insert failed: " + message};
    }
    static TopicBlockStoreError schemaMismatch(std::int32_t current, std::int32_t expected) {
        return {Kind::schemaMismatch, "",
                "TopicBlockStore schema mismatch: DB is v" + std::to_string(current) + ", expected v" +
                    std::to_string(expected) + ". Run 'orvalen recorder install'.",
                current, expected};
    }

private:
    using StoreError::StoreError;
};

// Reads return blocks of the continuous recording (kRecorderRecordingId) only. A range is one of
// containment: a block lies wholly between `from` and `to`, both included. Times are seconds since
// 1970. Lists of ids bind one parameter per id; an id never becomes part of a statement.
class TopicBlockStore {
public:
    virtual ~TopicBlockStore() = default;

    // Inserts the block, or rewrites every written column of the block with that id; its creation
    // time and compaction time stay as they were, so a compacted block stays compacted.
    virtual asio::awaitable<void> save(TopicBlockInsert block) = 0;
    // The block that ends last, or nullopt when there is none.
    virtual asio::awaitable<std::optional<TopicBlockInsert>> fetchLatest() = 0;
    // The block that ends last at or before `timestamp`, or nullopt.
    virtual asio::awaitable<std::optional<TopicBlockInsert>> findLatestBefore(double timestamp) = 0;
    // Deletes every topic block of any recording and, in the same transaction, clears the
    // observations' references to them.
    virtual asio::awaitable<void> deleteAll() = 0;
    // A passive checkpoint of the database's write-ahead log.
    virtual asio::awaitable<void> walCheckpoint() = 0;
    // Deletes the blocks of any recording whose duration is below 0 and, in the same transaction,
    // clears the observations' references to them; returns how many blocks were deleted.
    virtual asio::awaitable<std::int64_t> deleteNegativeDuration() = 0;
    // The number of blocks; `countByCompaction` splits it into pending and compacted.
    virtual asio::awaitable<std::int64_t> count() = 0;
    virtual asio::awaitable<CompactionCounts> countByCompaction() = 0;
    // Compacted blocks inside the range that are substantial: longer than 10 s and holding at least
    // 3 observations. Oldest first.
    virtual asio::awaitable<std::vector<TopicBlockForGrouping>> findByTimeRange(double from, double to) = 0;
    // Points the given observations that belong to no block yet at `tbId`; returns how many it
    // changed. An empty list changes nothing.
    virtual asio::awaitable<std::int64_t> claimObservations(std::vector<std::string> ids,
                                                            std::string tbId) = 0;
    // Deletes the blocks with these ids; an empty list does nothing. (`delete` is a C++ keyword.)
    virtual asio::awaitable<void> deleteBlocks(std::vector<std::string> ids) = 0;
    // Every pending block inside the range, oldest first.
    virtual asio::awaitable<std::vector<TopicBlockForGrouping>> fetchForCompaction(double from,
                                                                                   double to) = 0;
    // The oldest pending blocks inside the range, at most `limit`.
    virtual asio::awaitable<std::vector<TopicBlockForGrouping>> fetchForCompaction(double from, double to,
                                                                                   std::int32_t limit) = 0;
    // The newest pending blocks, newest first, at most `limit`.
    virtual asio::awaitable<std::vector<TopicBlockForGrouping>> fetchNextPendingChunk(std::int32_t limit) = 0;
    // Compacted blocks inside the range, oldest first.
    virtual asio::awaitable<std::vector<TopicBlockForGrouping>> fetchCompactedAnchors(double from,
                                                                                      double to) = 0;
    // The compacted blocks with these ids, oldest first; never a pending one.
    virtual asio::awaitable<std::vector<TopicBlockForGrouping>> findByIds(std::vector<std::string> ids) = 0;
    // Records `timestamp` as the compaction time of these blocks; an empty list does nothing.
    virtual asio::awaitable<void> setCompactedAt(std::vector<std::string> ids, double timestamp) = 0;
    // One compaction in one transaction: saves `block` as save() does, sets its compaction time,
    // moves the observations of the absorbed blocks to it and deletes the absorbed blocks (an id
    // equal to the block's own is passed over). Returns the number of observations moved. On any
    // failure nothing of it stays: insertFailed when the block cannot be saved, queryFailed else.
    virtual asio::awaitable<std::int64_t> applyCompaction(TopicBlockInsert block, double compactedAt,
                                                          std::vector<std::string> absorbedIds) = 0;
    // Closes the connection; never fails, harmless when repeated.
    virtual asio::awaitable<void> close() = 0;
};

}  // namespace orvalen::topicblocks
