// DiskRoomGate.h: the gate that pauses every capture while the disk that holds the data folder has
// no room for frames, and resumes them by itself once it has. A full disk stores nothing: writing on
// would only fail frame after frame while every surface said "Recording", and the last bytes the
// disk has are the database's and the log's.
//
// Its two marks fit the disk (DiskRoomMarks.h: 100 MB and 250 MB, less on a disk under a gigabyte,
// which could never free 250 MB). Capture writes frames once the resume mark is free, at a start as
// after a pause, and goes on until the pause mark: a start and a resume judge a disk alike, and the
// room between the marks keeps capture from starting and stopping every few seconds.
//
// A capture asks before it writes a frame (hasRoomForFrame(): the disk's free space against the
// marks) and tells the gate when a write failed for lack of room all the same (noRoom(): no space,
// a quota, a full database; another program took the last of it). The gate then pauses capture
// (onPause, with the free bytes and the resume mark), says so once in the log with the room it
// needs, and looks again every 5 seconds on its own, telling each new figure (onPause again); once
// the resume mark is free it resumes capture (onResume) and says so. A disk whose first write after
// a resume fails all the same (a quota the free space does not show) pauses again without a second
// pair of lines: it is the same spell until a frame has been stored.
//
// Main actor only: the captures ask there, the re-check fires there, and the callbacks run
// synchronously inside the calls.
#pragma once

#include <Capture/MainActorTimer.h>

#include <OrvalenFoundation/DiskRoomMarks.h>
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
    static constexpr std::chrono::seconds kRecheckInterval{5};

    // `folder`: where frames are written (its disk is the one looked at). The timer's parts must
    // outlive the io_context of `executor`.
    DiskRoomGate(std::filesystem::path folder, DiskRoomReader diskRoom, Executor executor, TaskClock& clock,
                 MainActor& mainActor);

    // Whether a frame may be written now; false while paused, and when the disk has just fallen below
    // the pause mark, or has less than the resume mark free before the first frame (the gate pauses
    // then). A disk whose room cannot be read has room.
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
    // The marks of the disk at the last look.
    const DiskRoomMarks& marks() const { return marks_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Called when capture pauses, and again with every new figure while it stays paused: the free
    // bytes and what capture needs free to resume.
    void setOnPause(std::function<void(std::int64_t freeBytes, std::int64_t neededBytes)> callback) {
        onPause_ = std::move(callback);
    }
    void setOnResume(std::function<void()> callback) { onResume_ = std::move(callback); }

    // True when a write failed for lack of room: no space left, a quota reached.
    static bool isLackOfRoom(int systemError);

private:
    // The free bytes now, and the marks for the disk (kept in marks_).
    std::int64_t readFreeBytes();
    void pause(std::int64_t freeBytes, const std::string& why, bool writeFailed);
    void recheck();
    void tellPause();

    const std::filesystem::path folder_;
    const DiskRoomReader readRoom_;
    bool isPaused_ = false;
    // Whether frames are being written: from the first look that found the resume mark free (or a
    // resume) until a pause. Until then a look needs the resume mark, after it only the pause mark.
    bool writing_ = false;
    std::int64_t freeBytes_ = 0;
    DiskRoomMarks marks_ = kDefaultDiskRoomMarks;
    // Whether a frame was stored since capture last resumed; a failed write without one is the same
    // spell of a full disk, and is not said again.
    bool frameStoredSinceResume_ = true;
    bool sayingNothing_ = false;  // this pause and its resume go unsaid
    std::function<void(std::int64_t, std::int64_t)> onPause_;
    std::function<void()> onResume_;
    MainActorTimer recheckTimer_;  // runs only while paused
};

}  // namespace orvalen::capture
