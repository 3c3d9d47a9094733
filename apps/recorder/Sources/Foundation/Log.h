// Log.h: the recorder's one logging function and the logger behind it.
//
// log() prints "[<UTC time>] <message>" to standard output at once (flushed, so a pipe sees it) and
// hands the same line to a background thread, the "com.orvalen.logger" queue, which appends it to
// ~/.orvalen/logs/recorder.log. The caller never waits for file input or output and nothing is
// ever reported to it. The folder and the file are created by the first line that reaches the
// queue, the user's alone (0700 and 0600) whatever the process's umask; if that fails the line is
// dropped from the file (standard output has it) and the next line tries again. The file is opened
// once and never rotated or reopened.
//
// The file takes whole lines or none: a line the disk has no room for (ENOSPC, a quota) is taken
// back to the last whole line, so a full disk leaves no torn line for the next one to run into. The
// first line the file takes again comes after one that says, once, for how long and how many lines
// it could not write ("[Log] The log could not be written for 24 s (No space left on device): 143
// lines are missing before this one"); standard output has that line too.
#pragma once

#include <OrvalenFoundation/Clock.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace orvalen {

// Callable from any thread; never blocks on the file and never fails.
void log(std::string_view message);

// Blocks until every line logged so far is in the file (or dropped from it). For an orderly exit.
void waitForLogWrites();

// The recorder's log file belongs to the recorder that holds the instance lock: a second launch
// must write nothing there. main() holds the file's lines back from its first line on (standard
// output has them at once); once the start-up knows, releaseLogFile() writes them and every later
// one, or dropLogFile() forgets them and writes none, for the rest of the process.
void holdLogFile();
void releaseLogFile();
void dropLogFile();

class Logger {
public:
    // logsFolder: where recorder.log lives; nullopt when no home folder is known (standard output
    // only). console: where lines are printed (standard output in the recorder).
    explicit Logger(std::optional<std::filesystem::path> logsFolder, const Clock& clock = systemClock(),
                    std::FILE* console = stdout);
    ~Logger();  // appends what is still queued, then stops the queue
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void log(std::string_view message);

    // Blocks until every line submitted before the call has been handled by the queue. For tests
    // and for an orderly exit; log() itself never waits. Lines held back do not count.
    void waitUntilWritten();

    // What becomes of the lines the file has not taken yet, and of later ones.
    enum class FileMode { writing, holding, dropping };
    void setFileMode(FileMode mode);

    // <home>/.orvalen/logs for the process's home folder, or nullopt when none can be resolved.
    static std::optional<std::filesystem::path> defaultLogsFolder();

private:
    void runQueue();
    void writeToLogFile(const std::string& line);  // queue thread only
    // A line the file could not take, for `systemError`.
    void lineLost(int systemError);
    // "[<time>] [Log] The log could not be written for ...", for the lines lost so far.
    std::string lostLinesNotice() const;

    const std::optional<std::filesystem::path> logsFolder_;
    const Clock& clock_;
    std::FILE* const console_;
    std::mutex consoleMutex_;  // keeps printed lines whole

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<std::string> pendingLines_;   // guarded by queueMutex_
    std::uint64_t submitted_ = 0;            // guarded by queueMutex_
    std::uint64_t handled_ = 0;              // guarded by queueMutex_
    bool stopping_ = false;                  // guarded by queueMutex_
    FileMode fileMode_ = FileMode::writing;  // guarded by queueMutex_

    int fileDescriptor_ = -1;  // queue thread only
    // The lines the file has not taken since it last took one: how many, since when, and why the
    // first could not be written. Queue thread only.
    struct LostLines {
        std::uint64_t count = 0;
        Clock::TimePoint since;
        int systemError = 0;
    };
    std::optional<LostLines> lost_;
    std::thread queueThread_;  // last member: starts after everything above exists
};

// Sees every message passed to log(), without the time prefix, on the thread that logged it, while
// it is added. Tests record messages this way (testing::ScopedLogCapture) to check exact lines.
class LogObserver {
public:
    virtual ~LogObserver() = default;
    virtual void observe(std::string_view message) = 0;  // any thread; must not call log()
};

// Any thread. An observer must be removed before it is destroyed.
void addLogObserver(LogObserver& observer);
void removeLogObserver(LogObserver& observer);

}  // namespace orvalen
