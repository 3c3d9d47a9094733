// EntityStore.port.h: saves the named entities of one observation into `observation_entities`, one
// row per entity, as given (filtering happens before, in EntityFilter). Implemented by
// SQLiteEntityStore, an actor: calls from the analyzer and the backfiller queue on its strand.
#pragma once

#include <Store/ExtractedEntity.h>
#include <Store/StoreError.h>

#include <asio.hpp>

#include <string>
#include <vector>

namespace orvalen::store {

enum class EntityStoreErrorKind { connectionFailed, insertFailed, queryFailed };

class EntityStoreError : public StoreError<EntityStoreErrorKind> {
public:
    static EntityStoreError connectionFailed(const std::string& message) {
        return {Kind::connectionFailed, message, "EntityStore connection failed: " + message};
    }
    static EntityStoreError insertFailed(const std::string& message) {
        return {Kind::insertFailed, message, "EntityStore insert failed: " + message};
    }
    static EntityStoreError queryFailed(const std::string& message) {
        return {Kind::queryFailed, message, "EntityStore query failed: " + message};
    }

private:
    using StoreError::StoreError;
};

class EntityStore {
public:
    virtual ~EntityStore() = default;

    // All rows of the call in one transaction, or none (insertFailed). An empty list runs nothing.
    virtual asio::awaitable<void> saveEntities(std::string observationId,
                                               std::vector<ExtractedEntity> entities) = 0;
    // Closes the connection; harmless when repeated. Every later call fails with "connection is closed".
    virtual asio::awaitable<void> close() = 0;
};

}  // namespace orvalen::store
