// FrameStore.port.h: the recorder's access to the `frames` table, one row per kept screen frame.
//
// `analyzed` and `retry_count` form the analysis state machine:
//   analyzed 0: waiting (new, released, or failed fewer than 3 times); claimable while retry_count < 3
//   analyzed 1: analysed, its observation is saved
//   analyzed 2: given up after the third failed attempt
// Only markFrameFailed() changes retry_count. A claim marks nothing: the same frames come back until
// they are marked, which is safe because the analyzer is the only claimer.
//
// Synchronous: each instance has a single user at a time (the capture's instance on the main actor,
// the analyzer's inside the analyzer's actor), and close() may come from another thread while that
// user is inside a call. Implemented by SQLiteFrameStore.
#pragma once

#include <Store/StoreError.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvalen::store {

// A kept frame as the capture writes it.
struct FrameMetadata {
    std::string id;          // new upper-case UUID, made by the capture
    std::string displayId;   // the display's numeric id in decimal
    std::string capturedAt;  // ISO 8601 UTC, "2025-03-07T14:05:09Z"
    double timestamp = 0;    // the same moment, seconds since 1970
    std::string imagePath;   // absolute path of the JPEG file
    std::string phash;       // 64-bit perceptual hash, lower-case hex without leading zeros
    std::int32_t width = 0;  // pixels of the stored image
    std::int32_t height = 0;
};

// A frame as the analyzer claims it.
struct DbFrame {
    std::string id;
    std::string displayId;
    std::string capturedAt;
    double timestamp = 0;
    std::string imagePath;
    std::string phash;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t retryCount = 0;  // failed analysis attempts so far
};

enum class FrameStoreErrorKind { connectionFailed, schemaMismatch, insertFailed, queryFailed };

class FrameStoreError : public StoreError<FrameStoreErrorKind> {
public:
    static FrameStoreError connectionFailed(const std::string& message) {
        return {Kind::connectionFailed, message, "FrameStore connection failed: " + message};
    }
    static FrameStoreError schemaMismatch(std::int32_t current, std::int32_t expected) {
        return {
            Kind::schemaMismatch, "",
            "Schema mismatch: version " + std::to_string(current) + ", expected " + std::to_string(expected),
            current, expected};
    }
    static FrameStoreError insertFailed(const std::string& message) {
        return {Kind::insertFailed, message, "Frame insert failed: " + message};
    }
    // The insert failed because the database's disk is full (SQLite's "database or disk is full").
    static FrameStoreError diskFull(const std::string& message) {
        FrameStoreError error{Kind::insertFailed, message, "Frame insert failed: " + message};
        error.diskFull_ = true;
        return error;
    }
    static FrameStoreError queryFailed(const std::string& message) {
        return {Kind::queryFailed, message, "Query failed: " + message};
    }

    // Whether the insert failed for lack of room on the disk.
    bool isDiskFull() const { return diskFull_; }

private:
    using StoreError::StoreError;
    bool diskFull_ = false;
};

class FrameStore {
public:
    virtual ~FrameStore() = default;

    // Throws insertFailed (diskFull when the disk has no room). analyzed and retry_count start at 0.
    virtual void insertFrame(const FrameMetadata& frame) = 0;
    // Frames with analyzed = 0 (neither analysed nor given up). Throws queryFailed.
    virtual std::int64_t pendingFrameCount() = 0;
    // Every row. Throws queryFailed.
    virtual std::int64_t totalFrameCount() = 0;
    // The image_path of every row whose timestamp is at least `timestamp` (seconds since 1970).
    // Throws queryFailed.
    virtual std::vector<std::string> imagePathsSince(double timestamp) = 0;
    // Up to batchSize waiting frames with fewer than 3 attempts, oldest timestamp first; changes
    // nothing. Throws queryFailed.
    virtual std::vector<DbFrame> claimFrames(std::int32_t batchSize) = 0;
    // analyzed = 1; retry_count unchanged; unknown ids ignored; an empty list runs nothing.
    virtual void markFramesAnalyzed(const std::vector<std::string>& ids) = 0;
    // One more failed attempt; the third gives the frame up (analyzed = 2).
    virtual void markFrameFailed(const std::string& id) = 0;
    // Hands frames back without counting an attempt: only logs, since claims mark nothing.
    virtual void releaseFrames(const std::vector<std::string>& ids) = 0;
    // PRAGMA wal_checkpoint(PASSIVE). Throws queryFailed.
    virtual void walCheckpoint() = 0;
    // Closes the connection; harmless when repeated. Every later call fails with "connection is closed".
    virtual void close() = 0;
};

}  // namespace orvalen::store
