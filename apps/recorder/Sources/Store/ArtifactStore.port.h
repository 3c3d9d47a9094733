// ArtifactStore.port.h: generated work summaries (a stand-up note, a card, a narrative written from
// topic blocks) in the `artifacts` table. Implemented by SQLiteArtifactStore, an actor. Nothing in
// the recorder's start-up creates one yet.
#pragma once

#include <Store/ArtifactFormat.h>
#include <Store/StoreError.h>

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvalen::store {

// An artifact as read back.
struct StoredArtifact {
    std::string id;
    ArtifactFormat format = ArtifactFormat::standup;
    std::string content;  // markdown
    std::vector<std::string> sourceBlockIds;
    std::chrono::system_clock::time_point createdAt;  // 1970 when the stored text does not parse
    std::vector<std::string> corrections;
};

enum class ArtifactStoreErrorKind {
    connectionFailed,
    queryFailed,
    insertFailed,
    updateFailed,
    schemaMismatch
};

class ArtifactStoreError : public StoreError<ArtifactStoreErrorKind> {
public:
    static ArtifactStoreError connectionFailed(const std::string& message) {
        return {Kind::connectionFailed, message, "ArtifactStore connection failed: " + message};
    }
    static ArtifactStoreError queryFailed(const std::string& message) {
        return {Kind::queryFailed, message, "ArtifactStore query failed: " + message};
    }
    static ArtifactStoreError insertFailed(const std::string& message) {
        return {Kind::insertFailed, message, "ArtifactStore insert failed: " + message};
    }
    static ArtifactStoreError updateFailed(const std::string& message) {
        return {Kind::updateFailed, message, "ArtifactStore update failed: " + message};
    }
    static ArtifactStoreError schemaMismatch(std::int32_t current, std::int32_t expected) {
        return {Kind::schemaMismatch, "",
                "ArtifactStore schema mismatch: DB is v" + std::to_string(current) + ", expected v" +
                    std::to_string(expected) + ".",
                current, expected};
    }

private:
    using StoreError::StoreError;
};

class ArtifactStore {
public:
    virtual ~ArtifactStore() = default;

    // sourceBlockIds arrives as JSON text (an array of strings). A repeated id throws insertFailed.
    virtual asio::awaitable<void> save(std::string id, ArtifactFormat format, std::string content,
                                       std::string sourceBlockIds, std::string recordingId) = 0;
    // Replaces content and corrections (JSON text); an unknown id changes nothing and succeeds.
    virtual asio::awaitable<void> update(std::string id, std::string content, std::string corrections) = 0;
    // At most `limit` artifacts, newest first.
    virtual asio::awaitable<std::vector<StoredArtifact>> fetchRecent(std::int32_t limit) = 0;
    // Closes the connection; harmless when repeated. Every later call fails with "connection is closed".
    virtual asio::awaitable<void> close() = 0;
};

}  // namespace orvalen::store
