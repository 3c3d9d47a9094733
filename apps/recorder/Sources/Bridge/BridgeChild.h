// BridgeChild.h: one launched model bridge process. Started without a shell; its standard output
// and error come back through pipes read on background threads; a reaper thread waits for its
// exit, so every child is reaped. Signals go through a pidfd and only while the child has not
// been reaped, so they can never reach a process that reused its id. The child dies with the
// recorder: it gets SIGKILL from the kernel when the recorder's process ends in any way.
#pragma once

#include <Bridge/BridgeLaunchExperimentConfig.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace orvalen::bridge {

class BridgeChild {
public:
    struct Launch {
        std::filesystem::path executable;
        std::vector<std::string> arguments;    // after argv[0], which is the executable
        std::vector<std::string> environment;  // "NAME=value" entries, the whole environment
        std::optional<LaunchQoS> qos;
    };
    using ChunkHandler = std::function<void(std::string_view chunk)>;
    using EndHandler = std::function<void()>;

    // Throws std::system_error with the reason the program could not be started (for example
    // "No such file or directory" when the interpreter is missing). Any thread may call it; the
    // fork itself happens on the child's reaper thread.
    static std::unique_ptr<BridgeChild> spawn(const Launch& launch);

    // Kills the child if it still runs, reaps it, and joins the reader threads.
    ~BridgeChild();
    BridgeChild(const BridgeChild&) = delete;
    BridgeChild& operator=(const BridgeChild&) = delete;

    pid_t pid() const { return pid_; }

    // Reads standard output and standard error on background threads, chunk by chunk, until the
    // end of each stream; the end handlers run after the last chunk. Call once.
    void startReaders(ChunkHandler onStdout, EndHandler onStdoutEnd, ChunkHandler onStderr);

    // Sends the signal unless the child has been reaped; false when it was not sent.
    bool signal(int signalNumber);
    // SIGTERM now and SIGKILL after the grace period unless the child has exited by then.
    void terminate(std::chrono::milliseconds grace);
    bool hasExited() const;
    // Blocks until the child has been reaped or the timeout passes; true when reaped.
    bool waitForExit(std::chrono::milliseconds timeout);
    // Runs once the child has been reaped, on the reaper thread (at once when it already was).
    void onExit(std::function<void()> handler);

private:
    BridgeChild();
    // On the reaper thread, before reap(): sets the four descriptors below or throws.
    void forkAndExec(const Launch& launch);
    void reap();
    void readStream(int fd, const ChunkHandler& onChunk);

    // Set once by forkAndExec() before spawn() returns; only read afterwards.
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    const int stopFd_;        // eventfd: written once, by the destructor
    const int reaperWakeFd_;  // eventfd: a new kill deadline was set

    mutable std::mutex mutex_;
    std::condition_variable exited_;
    bool reaped_ = false;                                                // guarded by mutex_
    std::optional<std::chrono::steady_clock::time_point> killDeadline_;  // guarded by mutex_
    std::vector<std::function<void()>> exitHandlers_;                    // guarded by mutex_

    std::thread reaper_;  // forks the child, then reaps it: the child's parent thread
    std::thread stdoutReader_;
    std::thread stderrReader_;
};

}  // namespace orvalen::bridge
