// DiskRoomGate.cpp: the free space against the two marks, and the pause's life.
#include <Capture/DiskRoomGate.h>

#include <Foundation/Log.h>
#include <OrvalenFoundation/ByteSizeText.h>

#include <cerrno>
#include <limits>

namespace orvalen::capture {

DiskRoomGate::DiskRoomGate(std::filesystem::path folder, FreeBytesReader freeBytes, Executor executor,
                           TaskClock& clock, MainActor& mainActor)
    : folder_(std::move(folder)),
      readFree_(std::move(freeBytes)),
      recheckTimer_(std::move(executor), clock, mainActor) {}

bool DiskRoomGate::isLackOfRoom(int systemError) {
    return systemError == ENOSPC || systemError == EDQUOT;
}

std::int64_t DiskRoomGate::readFreeBytes() const {
    // The frames folder may not exist yet: its disk is the data folder's, or its home's.
    for (std::filesystem::path place = folder_; !place.empty(); place = place.parent_path()) {
        if (const std::optional<std::int64_t> free = readFree_ ? readFree_(place) : std::nullopt) {
            return *free;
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
    if (free >= kPauseBelowBytes) {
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
    freeBytes_ = freeBytes == std::numeric_limits<std::int64_t>::max() ? 0 : freeBytes;
    // The first write after a resume failed although the disk showed room: the same spell.
    sayingNothing_ = writeFailed && !frameStoredSinceResume_;
    if (!sayingNothing_) {
        log("[DiskRoom] The disk of " + folder_.parent_path().string() + " is full (" + why +
            "): capture pauses until " + byteSizeText(kResumeAtBytes) + " are free, and resumes by itself");
    }
    if (onPause_) {
        onPause_(freeBytes_);
    }
    recheckTimer_.start(
        kRecheckInterval, [this] { recheck(); }, MainActorTimer::FirstFiring::afterInterval);
}

void DiskRoomGate::recheck() {
    const std::int64_t free = readFreeBytes();
    if (free < kResumeAtBytes) {
        if (free != freeBytes_) {
            freeBytes_ = free;
            if (onPause_) {
                onPause_(freeBytes_);
            }
        }
        return;
    }
    isPaused_ = false;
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

}  // namespace orvalen::capture
