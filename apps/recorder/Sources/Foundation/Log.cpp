#include "Log.h"

#include <OrvalenFoundation/HomeFolder.h>
#include <OrvalenFoundation/IsoTime.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen {

namespace {

std::mutex& observersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<LogObserver*>& observers() {
    static std::vector<LogObserver*> list;  // guarded by observersMutex()
    return list;
}

Logger& processLogger() {
    // Created at the first line; HOME is read then and never again.
    static Logger logger(Logger::defaultLogsFolder());
    return logger;
}

// Appends `bytes` whole, or nothing: a write the disk takes only part of (its last free page ends
// inside) is cut back to where it began. 0, or the error that stopped it.
int appendWhole(int fileDescriptor, const std::string& bytes) {
    const off_t start = ::lseek(fileDescriptor, 0, SEEK_END);  // O_APPEND writes there
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(fileDescriptor, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            if (written > 0 && start >= 0) {
                // Shrinking a file needs no room, so this works on the fullest disk.
                [[maybe_unused]] const int ignored = ::ftruncate(fileDescriptor, start);
            }
            return error;
        }
        written += static_cast<size_t>(result);
    }
    return 0;
}

// Makes the missing folders of `folder`, outermost first, each readable by the user alone; those
// that exist are left as they are. Failures are ignored: the open that follows fails then.
void createPrivateFolders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path path = folder; !path.empty(); path = path.parent_path()) {
        std::error_code error;
        if (std::filesystem::exists(path, error) || error || path == path.parent_path()) {
            break;
        }
        missing.push_back(path);
    }
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
        if (::mkdir(path->c_str(), 0700) == 0) {
            ::chmod(path->c_str(), 0700);  // the umask may have taken some of the owner's bits
        }
    }
}

}  // namespace

void addLogObserver(LogObserver& observer) {
    std::lock_guard lock(observersMutex());
    observers().push_back(&observer);
}

void removeLogObserver(LogObserver& observer) {
    std::lock_guard lock(observersMutex());
    std::erase(observers(), &observer);
}

void log(std::string_view message) {
    {
        std::lock_guard lock(observersMutex());
        for (LogObserver* observer : observers()) {
            observer->observe(message);
        }
    }
    processLogger().log(message);
}

void waitForLogWrites() {
    processLogger().waitUntilWritten();
}

void holdLogFile() {
    processLogger().setFileMode(Logger::FileMode::holding);
}
void releaseLogFile() {
    processLogger().setFileMode(Logger::FileMode::writing);
}
void dropLogFile() {
    processLogger().setFileMode(Logger::FileMode::dropping);
}

Logger::Logger(std::optional<std::filesystem::path> logsFolder, const Clock& clock, std::FILE* console)
    : logsFolder_(std::move(logsFolder)),
      clock_(clock),
      console_(console),
      queueThread_([this] { runQueue(); }) {}

Logger::~Logger() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    queueThread_.join();
    if (fileDescriptor_ >= 0) {
        ::close(fileDescriptor_);
    }
}

std::optional<std::filesystem::path> Logger::defaultLogsFolder() {
    try {
        return orvalenDataFolder() / "logs";
    } catch (const HomeFolderError&) {
        return std::nullopt;
    }
}

void Logger::log(std::string_view message) {
    std::string line = "[" + formatIsoUtc(clock_.now()) + "] ";
    line.append(message);
    {
        std::lock_guard lock(consoleMutex_);
        std::fwrite(line.data(), 1, line.size(), console_);
        std::fputc('\n', console_);
        std::fflush(console_);
    }
    {
        std::lock_guard lock(queueMutex_);
        pendingLines_.push_back(std::move(line));
        ++submitted_;
    }
    queueChanged_.notify_all();
}

void Logger::waitUntilWritten() {
    std::unique_lock lock(queueMutex_);
    const std::uint64_t target = fileMode_ == FileMode::holding ? handled_ : submitted_;
    queueChanged_.wait(lock, [&] { return handled_ >= target; });
}

void Logger::setFileMode(FileMode mode) {
    {
        std::lock_guard lock(queueMutex_);
        // Once dropped, always dropped: the file is another recorder's.
        if (fileMode_ != FileMode::dropping) {
            fileMode_ = mode;
        }
    }
    queueChanged_.notify_all();
}

void Logger::runQueue() {
    pthread_setname_np(pthread_self(), "orvalen.logger");
    std::unique_lock lock(queueMutex_);
    for (;;) {
        queueChanged_.wait(
            lock, [&] { return stopping_ || (!pendingLines_.empty() && fileMode_ != FileMode::holding); });
        if (pendingLines_.empty() || fileMode_ == FileMode::holding) {
            return;  // stopping, and everything queued is written (or held back, and so never is)
        }
        std::string line = std::move(pendingLines_.front());
        pendingLines_.pop_front();
        const bool write = fileMode_ == FileMode::writing;
        lock.unlock();
        if (write) {
            writeToLogFile(line);
        }
        lock.lock();
        ++handled_;
        queueChanged_.notify_all();
    }
}

void Logger::writeToLogFile(const std::string& line) {
    if (!logsFolder_) {
        return;
    }
    if (fileDescriptor_ < 0) {
        createPrivateFolders(*logsFolder_);
        const std::filesystem::path file = *logsFolder_ / "recorder.log";
        // O_APPEND keeps every write at the end even if something else appends to the same file.
        // 0600 and 0700 whatever the umask of the process: the log tells what the person did.
        fileDescriptor_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fileDescriptor_ < 0) {
            lineLost(errno);  // this line is dropped from the file; the next one tries again
            return;
        }
    }
    // After lines the file missed, the line that says so goes with the next one, whole or not at all.
    const std::optional<std::string> notice = lost_ ? std::optional(lostLinesNotice()) : std::nullopt;
    const std::string bytes = (notice ? *notice + "\n" : std::string()) + line + "\n";
    if (const int error = appendWhole(fileDescriptor_, bytes); error != 0) {
        lineLost(error);
        return;
    }
    lost_.reset();
    if (notice) {
        std::lock_guard lock(consoleMutex_);
        std::fwrite(notice->data(), 1, notice->size(), console_);
        std::fputc('\n', console_);
        std::fflush(console_);
    }
}

void Logger::lineLost(int systemError) {
    if (!lost_) {
        lost_ = LostLines{.count = 0, .since = clock_.now(), .systemError = systemError};
    }
    ++lost_->count;
}

std::string Logger::lostLinesNotice() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - lost_->since);
    return "[" + formatIsoUtc(clock_.now()) + "] [Log] The log could not be written for " +
           std::to_string(seconds.count()) + " s (" + std::generic_category().message(lost_->systemError) +
           "): " + std::to_string(lost_->count) + (lost_->count == 1 ? " line is" : " lines are") +
           " missing before this one";
}

}  // namespace orvalen
