// Subprocess.h: the recorder's one way to start a program. No shell: the executable runs with the
// given arguments and environment. Every descriptor of the recorder but the three standard streams
// is closed on exec; standard output and error come back through pipes that reader threads drain
// chunk by chunk, so a chatty child never blocks on a full pipe. A reaper thread forks the child and
// waits for it, so every child is reaped. Signals go through a pidfd and only while the child has
// not been reaped, so they can never reach a process that reused its id.
//
// Users: the model bridge (which also asks to die with the recorder, for a lower scheduling class
// and for a session of its own), the process runner of the managed Python environment and the
// support page's query-tool runner. Any thread may call any method; the handlers run on the reader
// and reaper threads.
#pragma once

#include <Foundation/LoweredScheduling.h>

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

namespace orvalen {

enum class StandardInput {
    nullDevice,  // reads see end of file at once
    inherited,   // the recorder's own standard input
};

// "NAME=value" entries of the recorder's environment as it is now.
std::vector<std::string> currentEnvironmentEntries();

class Subprocess {
public:
    struct Launch {
        std::filesystem::path executable;
        std::vector<std::string> arguments;    // after argv[0], which is the executable
        std::vector<std::string> environment;  // "NAME=value" entries, the whole environment
        StandardInput standardInput = StandardInput::nullDevice;
        // The signal the kernel sends the child when the recorder's process ends in any way.
        std::optional<int> parentDeathSignal = std::nullopt;
        // Applied to the child between fork and exec (LoweredScheduling.h); none keeps the recorder's.
        std::optional<LoweredScheduling> scheduling = std::nullopt;
        // A process group of the child's own: what a terminal sends the recorder's group (Ctrl+C's
        // SIGINT) then reaches only the recorder, which ends the child in its own order.
        bool ownProcessGroup = false;
        // A session of the child's own, which is a process group of its own too, and where autogroups
        // decide a scheduling group of its own, with this nice value when one is given
        // (enterSessionOfItsOwn(), LoweredScheduling.h); none keeps the recorder's session.
        struct OwnSession {
            std::optional<int> autogroupNiceness;
        };
        std::optional<OwnSession> ownSession = std::nullopt;
    };
    using ChunkHandler = std::function<void(std::string_view chunk)>;
    using EndHandler = std::function<void()>;
    // Each handler may be empty. An end handler runs once its stream's reading is over: at the end
    // of file, or when the readers are stopped (stopReaders(), closeOutput(), the destructor).
    struct OutputHandlers {
        ChunkHandler onStdout = nullptr;
        EndHandler onStdoutEnd = nullptr;
        ChunkHandler onStderr = nullptr;
        EndHandler onStderrEnd = nullptr;
    };
    enum class Stream { standardOutput, standardError };

    // Throws std::system_error with the reason the program could not be started, its what() naming
    // the program ("cannot start /x/python3: No such file or directory"). The fork itself happens on the
    // child's reaper thread. Blocks until exec has succeeded or failed.
    static std::unique_ptr<Subprocess> spawn(const Launch& launch);

    // Sends SIGTERM now and SIGKILL after the grace period unless the child has exited by then,
    // closes its output pipes and lets go of it: the child is still reaped, in the background, and
    // the handle frees itself afterwards. For a caller that must not wait for the child's end.
    static void release(std::unique_ptr<Subprocess> child, std::chrono::milliseconds grace);

    // Kills the child if it still runs, reaps it, and joins the reader threads.
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }

    // Reads standard output and standard error on background threads until the end of each stream
    // or until stopReaders(). Call once.
    void startReaders(OutputHandlers handlers);
    // Stops the reader threads without waiting for the end of either stream and joins them; when it
    // returns no handler runs any more. What the pipes still hold stays there for readAvailable().
    void stopReaders();
    // Whatever the pipe holds now, without waiting: at most one pipe's capacity, so a grandchild
    // that keeps writing cannot keep the caller reading. Only while no reader thread runs.
    std::string readAvailable(Stream stream);
    // Stops the readers and closes the read ends: a child that writes on gets SIGPIPE.
    void closeOutput();

    // Sends the signal unless the child has been reaped; false when it was not sent.
    bool signal(int signalNumber);
    // SIGTERM now and SIGKILL after the grace period unless the child has exited by then.
    void terminate(std::chrono::milliseconds grace);
    bool hasExited() const;
    // The exit status, or the number of the signal that ended the child; none until it was reaped.
    std::optional<int> terminationStatus() const;
    // The signal that ended the child; none until it was reaped, and none when it exited.
    std::optional<int> terminationSignal() const;
    // Blocks until the child has been reaped or the timeout passes; true when reaped.
    bool waitForExit(std::chrono::milliseconds timeout);
    // Runs once the child has been reaped, on the reaper thread (at once when it already was).
    void onExit(std::function<void()> handler);

private:
    Subprocess();
    // On the reaper thread, before reap(): sets the four descriptors below or throws.
    void forkAndExec(const Launch& launch);
    void reap();
    void readStream(int fd, const ChunkHandler& onChunk, const EndHandler& onEnd);
    int outputFd(Stream stream) const;

    // Set once by forkAndExec() before spawn() returns; only read afterwards.
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdoutFd_ = -1;  // closed by closeOutput() or the destructor
    int stderrFd_ = -1;
    const int stopFd_;        // eventfd: written once, by the destructor: kill and stop
    const int readerStopFd_;  // eventfd: written once, by stopReaders()
    const int reaperWakeFd_;  // eventfd: a new kill deadline was set

    mutable std::mutex mutex_;
    std::condition_variable exited_;
    bool reaped_ = false;                                                // guarded by mutex_
    std::optional<int> terminationStatus_;                               // guarded by mutex_
    std::optional<int> terminationSignal_;                               // guarded by mutex_
    std::optional<std::chrono::steady_clock::time_point> killDeadline_;  // guarded by mutex_
    std::vector<std::function<void()>> exitHandlers_;                    // guarded by mutex_

    std::mutex readersMutex_;      // orders startReaders(), stopReaders() and closeOutput()
    bool readersRunning_ = false;  // guarded by readersMutex_

    std::thread reaper_;  // forks the child, then reaps it: the child's parent thread
    std::thread stdoutReader_;
    std::thread stderrReader_;
};

}  // namespace orvalen
