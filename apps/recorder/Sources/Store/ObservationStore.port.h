// ObservationStore.port.h: the recorder's observations, one row in `observations` per analysed frame,
// and `observation_entity_attempts`, which records per observation that entity extraction is done
// ("completed") or gave up ("failed"), so the backfiller offers each observation at most once.
//
// Also declares what the model's reply becomes on its way in: FrameDescription (one parsed reply line)
// and VLMStats (statistics of the model run, stored as JSON in observations.vlm_stats).
//
// Implemented by SQLiteObservationStore, an actor: every call runs on its strand, so a transaction
// opened by one call is closed before the next starts. Arguments are taken by value because the
// calls are coroutines that outlive the caller's expression.
#pragma once

#include <Store/FrameStore.port.h>
#include <Store/StoreError.h>

#include <asio.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::store {

// Statistics of one model run. JSON keys: "model", "prompt_tokens", "generation_tokens",
// "prompt_tps", "generation_tps", "inference_ms", "peak_memory_gb", "batch_size".
struct VLMStats {
    std::string model;
    std::int64_t promptTokens = 0;
    std::int64_t generationTokens = 0;
    double promptTps = 0;
    double generationTps = 0;
    std::int64_t inferenceMs = 0;
    double peakMemoryGb = 0;
    std::int64_t batchSize = 0;

    // A compact JSON object with exactly the eight keys; nullopt when it cannot be serialised
    // (for example a model name that is not valid UTF-8, or a number that is not finite).
    std::optional<std::string> toJsonString() const;
};

// One parsed line of the model's reply, for one frame.
struct FrameDescription {
    std::string description;  // what the user is doing, with context and intent
    std::string activity;     // one-word activity type
    std::vector<std::string> apps;
    std::vector<std::string> topics;
    std::optional<VLMStats> vlmStats;
    std::optional<int> frameIndex;  // the frame number the reply line carried
};

// An observation still waiting for entity extraction.
struct UnenrichedObservation {
    std::string id;
    std::string description;
};

enum class ObservationStoreErrorKind { connectionFailed, queryFailed, insertFailed };

class ObservationStoreError : public StoreError<ObservationStoreErrorKind> {
public:
    static ObservationStoreError connectionFailed(const std::string& message) {
        return {Kind::connectionFailed, message, "ObservationStore connection failed: " + message};
    }
    static ObservationStoreError queryFailed(const std::string& message) {
        return {Kind::queryFailed, message, "ObservationStore query failed: " + message};
    }
    static ObservationStoreError insertFailed(const std::string& message) {
        return {Kind::insertFailed, message, "ObservationStore insert failed: " + message};
    }

private:
    using StoreError::StoreError;
};

class ObservationStore {
public:
    virtual ~ObservationStore() = default;

    // Pairs frames and descriptions by position up to the shorter list and writes one observation
    // per pair in one transaction: all rows or none (insertFailed). Returns the new ids in pair
    // order: id k belongs to description k.
    virtual asio::awaitable<std::vector<std::string>> saveObservations(
        std::vector<DbFrame> frames, std::vector<FrameDescription> descriptions) = 0;
    // Observations without an attempt row and with a non-blank description, oldest first.
    virtual asio::awaitable<std::vector<UnenrichedObservation>> fetchUnenrichedObservations(
        std::int32_t batchSize) = 0;
    // Records a "completed" attempt per id; the first mark of an observation wins. All or none.
    virtual asio::awaitable<void> markEntityExtractionAttempted(std::vector<std::string> ids) = 0;
    // Records a "failed" attempt per id; the first mark of an observation wins. All or none.
    virtual asio::awaitable<void> markEntityExtractionFailed(std::vector<std::string> ids) = 0;
    // The ids among frameIds that already have an observation, in no particular order. The analyzer
    // settles such a claimed frame (its "analysed" mark was lost) instead of describing it again.
    virtual asio::awaitable<std::vector<std::string>> observedFrameIds(std::vector<std::string> frameIds) = 0;
    // Moves every observation of the given topic blocks to toTbId; returns the rows changed.
    virtual asio::awaitable<std::int64_t> reassignObservations(std::vector<std::string> fromTbIds,
                                                               std::string toTbId) = 0;
    // Closes the connection; harmless when repeated. Every later call fails with "connection is closed".
    virtual asio::awaitable<void> close() = 0;
};

}  // namespace orvalen::store
