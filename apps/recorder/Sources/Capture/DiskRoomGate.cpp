// DiskRoomGate.cpp: the free space against the disk's two marks, and the pause's life.
#include <Capture/DiskRoomGate.h>

#include <Foundation/Log.h>
#include <OrvalenFoundation/ByteSizeText.h>

#include <cerrno>
#include <limits>

namespace orvalen::capture {

DiskRoomGate::DiskRoomGate(std::filesystem::path folder, DiskRoomReader diskRoom, Executor executor,
                           TaskClock& clock, MainActor& mainActor)
    : folder_(std::move(folder)),
      readRoom_(std::move(diskRoom)),
      recheckTimer_(std::move(executor), clock, mainActor) {}

bool DiskRoomGate::isLackOfRoom(int systemError) {
    return systemError == ENOSPC || systemError == EDQUOT;
}

std::int64_t DiskRoomGate::readFreeBytes() {
    // The frames folder may not exist yet: its disk is the data folder's, or its home's.
    for (std::filesystem::path place = folder_; !place.empty(); place = place.parent_path()) {
        if (const std::optional<DiskRoom> room = readRoom_ ? readRoom_(place) : std::nullopt) {
            marks_ = diskRoomMarksFor(room->sizeBytes);
            return room->freeBytes;
        }
        if (place == place.parent_path()) {
            break;
        }
    }
    return std::numeric_limits<std::int64_t>::max();  // cannot be read: the writes will tell
}

bool DiskRoomGate::hasRoomForFrame() {
    if (isPaused_) {
        return false;
    }
    const std::int64_t free = readFreeBytes();
    if (free >= (writing_ ? marks_.pauseBelowBytes : marks_.resumeAtBytes)) {
        writing_ = true;
        return true;
    }
    pause(free, "only " + byteSizeText(free) + " free", false);
    return false;
}

void DiskRoomGate::noRoom(const std::string& why) {
    if (!isPaused_) {
        pause(readFreeBytes(), why, true);
    }
}

void DiskRoomGate::pause(std::int64_t freeBytes, const std::string& why, bool writeFailed) {
    isPaused_ = true;
    writing_ = false;
    freeBytes_ = freeBytes == std::numeric_limits<std::int64_t>::max() ? 0 : freeBytes;
    // The first write after a resume failed although the disk showed room: the same spell.
    sayingNothing_ = writeFailed && !frameStoredSinceResume_;
    if (!sayingNothing_) {
        log("[DiskRoom] The disk of " + folder_.parent_path().string() + " is full (" + why +
            "): capture pauses until " + byteSizeText(marks_.resumeAtBytes) +
            " are free, and resumes by itself");
    }
    tellPause();
    recheckTimer_.start(
        kRecheckInterval, [this] { recheck(); }, MainActorTimer::FirstFiring::afterInterval);
}

void DiskRoomGate::recheck() {
    const std::int64_t neededBefore = marks_.resumeAtBytes;
    const std::int64_t free = readFreeBytes();
    if (free < marks_.resumeAtBytes) {
        if (free != freeBytes_ || marks_.resumeAtBytes != neededBefore) {
            freeBytes_ = free;
            tellPause();
        }
        return;
    }
    isPaused_ = false;
    writing_ = true;
    recheckTimer_.stop();
    if (!sayingNothing_) {
        log("[DiskRoom] " + byteSizeText(free) + " free on the disk of " + folder_.parent_path().string() +
            ": capture resumes");
    }
    frameStoredSinceResume_ = false;
    if (onResume_) {
        onResume_();
    }
}

void DiskRoomGate::tellPause() {
    if (onPause_) {
        onPause_(freeBytes_, marks_.resumeAtBytes);
    }
}

}  // namespace orvalen::capture
