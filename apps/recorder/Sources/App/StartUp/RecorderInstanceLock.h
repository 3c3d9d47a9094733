// RecorderInstanceLock.h: one recorder per user. The recorder holds an exclusive flock on
// ~/.orvalen/recorder.lock for its whole life; a second recorder finds the lock taken and leaves.
//
// flock, not fcntl locks: an fcntl lock belongs to the process and is dropped when *any* descriptor
// of the file is closed, while a flock belongs to this one open file, which nothing else closes. The
// kernel releases it when the process ends in any way, so a crashed recorder never blocks the next.
// The file is opened close-on-exec, so no child (the bridge, the relaunch shell) keeps it, and
// without following a link, so a link planted there is refused rather than followed elsewhere.
//
// The holder writes its process id into the file, so that a second launch can ask it to open its
// window instead of leaving without a word (askHolderToReopen()). The id is only read while the
// lock is held elsewhere, so it names a live recorder, never one that has ended.
//
// Main thread, once, at the start of the start-up; the lock is released when the object goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace orvalen::app {

class RecorderInstanceLock {
public:
    static constexpr const char* kFileName = "recorder.lock";

    enum class Outcome {
        acquired,       // this recorder is the one
        heldElsewhere,  // another recorder holds the lock
        unavailable,    // the lock file could not be made or opened; see reason()
    };

    // Creates `dataFolder` (mode 0700) when it is missing, opens or creates the lock file in it
    // (mode 0600) and tries the lock without waiting.
    explicit RecorderInstanceLock(const std::filesystem::path& dataFolder);
    ~RecorderInstanceLock();
    RecorderInstanceLock(const RecorderInstanceLock&) = delete;
    RecorderInstanceLock& operator=(const RecorderInstanceLock&) = delete;

    Outcome outcome() const { return outcome_; }
    const std::string& reason() const { return reason_; }
    // While unavailable: the system's error number of the step that failed.
    int systemError() const { return systemError_; }
    // The process id the holder wrote, when the lock is held elsewhere and the file names one.
    std::optional<pid_t> holder() const { return holder_; }
    // Sends the holder the reopen signal. Returns false (nothing sent) when no holder is known or
    // the process is not this program (a stale id, a recorder of another build without the
    // signal's handler would end on it).
    bool askHolderToReopen() const;

private:
    int fd_ = -1;
    Outcome outcome_ = Outcome::unavailable;
    std::string reason_;
    int systemError_ = 0;
    std::optional<pid_t> holder_;
};

}  // namespace orvalen::app
