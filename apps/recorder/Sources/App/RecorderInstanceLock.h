// RecorderInstanceLock.h: one recorder per user. The recorder holds an exclusive flock on
// ~/.orvalen/recorder.lock for its whole life; a second recorder finds the lock taken and leaves.
//
// flock, not fcntl locks: an fcntl lock belongs to the process and is dropped when *any* descriptor
// of the file is closed, while a flock belongs to this one open file, which nothing else closes. The
// kernel releases it when the process ends in any way, so a crashed recorder never blocks the next.
// The file is opened close-on-exec, so no child (the bridge, the relaunch shell) keeps it, and
// without following a link, so a link planted there is refused rather than followed elsewhere.
//
// Main thread, once, at the start of the start-up; the lock is released when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace orvalen::app {

class RecorderInstanceLock {
public:
    static constexpr const char* kFileName = "recorder.lock";

    enum class Outcome {
        acquired,      // this recorder is the one
        heldElsewhere, // another recorder holds the lock
        unavailable,   // the lock file could not be made or opened; see reason()
    };

    // Creates `dataFolder` (mode 0700) when it is missing, opens or creates the lock file in it
    // (mode 0600) and tries the lock without waiting.
    explicit RecorderInstanceLock(const std::filesystem::path& dataFolder);
    ~RecorderInstanceLock();
    RecorderInstanceLock(const RecorderInstanceLock&) = delete;
    RecorderInstanceLock& operator=(const RecorderInstanceLock&) = delete;

    Outcome outcome() const { return outcome_; }
    const std::string& reason() const { return reason_; }

private:
    int fd_ = -1;
    Outcome outcome_ = Outcome::unavailable;
    std::string reason_;
};

}  // namespace orvalen::app
