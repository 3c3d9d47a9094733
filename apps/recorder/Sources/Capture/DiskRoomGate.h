// DiskRoomGate.h: the gate that pauses every capture while the disk that holds the data folder has
// no room for frames, and resumes them by itself once it has. A full disk stores nothing: writing on
// would only fail frame after frame while every surface said "Recording", and the last bytes the
// disk has are the database's and the log's.
//
// A capture asks before it writes a frame (hasRoomForFrame(): the disk's free space against
// kPauseBelowBytes) and tells the gate when a write failed for lack of room all the same (noRoom():
// no space, a quota, a full database; another program took the last of it). The gate then pauses
// capture (onPause, with the free bytes), says so once in the log with the room it needs, and looks
// again every 5 seconds on its own, telling each new figure (onPause again); once kResumeAtBytes are
// free it resumes capture (onResume) and says so. A disk whose first write after a resume fails
// all the same (a quota the free space does not show) pauses again without a second pair of lines:
// it is the same spell until a frame has been stored.
//
// Main actor only: the captures ask there, the re-check fires there, and the callbacks run
// synchronously inside the calls.
#pragma once

#include <Capture/MainActorTimer.h>

#include <OrvalenFoundation/FreeDiskSpace.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvalen::capture {

class DiskRoomGate {
public:
    // Below this a frame is not written: a few hundred frames' worth, and room for the database to
    // save the analysis of what was kept.
    static constexpr std::int64_t kPauseBelowBytes = 100'000'000;
    // What capture needs free to resume: more than it stops at, so that a disk that gains a few
    // megabytes does not start and stop capture every few seconds; hours of frames.
    static constexpr std::int64_t kResumeAtBytes = 250'000'000;
    static constexpr std::chrono::seconds kRecheckInterval{5};

    // `folder`: where frames are written (its disk is the one looked at). The timer's parts must
    // outlive the io_context of `executor`.
    DiskRoomGate(std::filesystem::path folder, FreeBytesReader freeBytes, Executor executor, TaskClock& clock,
                 MainActor& mainActor);

    // Whether a frame may be written now; false while paused, and when the disk has just fallen below
    // kPauseBelowBytes (the gate pauses then). A disk whose free space cannot be read has room.
    bool hasRoomForFrame();
    // A frame could not be written for lack of room (`why`, as the write said it): pauses.
    void noRoom(const std::string& why);
    // A frame was stored.
    void onFrameStored() { frameStoredSinceResume_ = true; }

    bool isCurrentlyPaused() const { return isPaused_; }
    // While paused: the disk's free bytes at the last look.
    std::optional<std::int64_t> freeBytes() const {
        return isPaused_ ? std::optional(freeBytes_) : std::nullopt;
    }
    const std::filesystem::path& folder() const { return folder_; }

    // Called when capture pauses, and again with every new figure while it stays paused.
    void setOnPause(std::function<void(std::int64_t freeBytes)> callback) { onPause_ = std::move(callback); }
    void setOnResume(std::function<void()> callback) { onResume_ = std::move(callback); }

    // True when a write failed for lack of room: no space left, a quota reached.
    static bool isLackOfRoom(int systemError);

private:
    std::int64_t readFreeBytes() const;
    void pause(std::int64_t freeBytes, const std::string& why, bool writeFailed);
    void recheck();

    const std::filesystem::path folder_;
    const FreeBytesReader readFree_;
    bool isPaused_ = false;
    std::int64_t freeBytes_ = 0;
    // Whether a frame was stored since capture last resumed; a failed write without one is the same
    // spell of a full disk, and is not said again.
    bool frameStoredSinceResume_ = true;
    bool sayingNothing_ = false;  // this pause and its resume go unsaid
    std::function<void(std::int64_t)> onPause_;
    std::function<void()> onResume_;
    MainActorTimer recheckTimer_;  // runs only while paused
};

}  // namespace orvalen::capture
