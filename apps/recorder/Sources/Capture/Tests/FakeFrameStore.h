// FakeFrameStore.h: a frame store in memory for the capture's tests, with switches for the faults a
// real database rarely shows on demand (a failing insert, a full disk, a failing count).
#pragma once

#include <Store/FrameStore.port.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::capture {

class FakeFrameStore final : public store::FrameStore {
public:
    void insertFrame(const store::FrameMetadata& frame) override {
        if (failInserts) {
            throw store::FrameStoreError::insertFailed("disk I/O error");
        }
        if (diskFull) {
            throw store::FrameStoreError::diskFull("database or disk is full");
        }
        inserted.push_back(frame);
    }
    std::int64_t pendingFrameCount() override {
        ++countCalls;
        if (failCounts) {
            throw store::FrameStoreError::queryFailed("database is locked");
        }
        return pending;
    }
    std::int64_t totalFrameCount() override { return static_cast<std::int64_t>(inserted.size()); }
    std::vector<std::string> imagePathsSince(double timestamp) override {
        if (failPathQueries) {
            throw store::FrameStoreError::queryFailed("database is locked");
        }
        std::vector<std::string> paths;
        for (const store::FrameMetadata& frame : inserted) {
            if (frame.timestamp >= timestamp) {
                paths.push_back(frame.imagePath);
            }
        }
        return paths;
    }
    std::vector<store::DbFrame> claimFrames(std::int32_t) override { return {}; }
    void markFramesAnalyzed(const std::vector<std::string>&) override {}
    void markFrameFailed(const std::string&) override {}
    void releaseFrames(const std::vector<std::string>&) override {}
    void walCheckpoint() override {}
    void close() override {}

    std::vector<store::FrameMetadata> inserted;
    std::int64_t pending = 0;
    int countCalls = 0;
    bool failInserts = false;
    bool diskFull = false;  // inserts fail as SQLite's do on a full disk
    bool failPathQueries = false;
    bool failCounts = false;
};

}  // namespace orvalen::capture
