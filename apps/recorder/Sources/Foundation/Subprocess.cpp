// Subprocess.cpp: fork and exec without a shell, pidfd signalling and reaping, pipe readers.
#include "Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <future>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace orvalen {
namespace {

// What readAvailable() takes when the pipe cannot say its capacity: Linux's default pipe size.
constexpr long kDefaultPipeCapacity = 65536;

int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int signalNumber) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0));
}

std::system_error systemError(int error, const std::string& what) {
    return std::system_error(error, std::generic_category(), what);
}

void closeQuietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

void wake(int eventFd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(eventFd, &one, sizeof one);
}

[[noreturn]] void failChild(int errorFd) {
    const int error = errno;
    [[maybe_unused]] auto ignored = ::write(errorFd, &error, sizeof error);
    ::_exit(127);
}

// In the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void execChild(const Subprocess::Launch& launch, char* const* argv, char* const* envp,
                            pid_t parentPid, int stdoutFd, int stderrFd, int errorFd) {
    if (launch.parentDeathSignal) {
        // The signal survives exec. It fires when the forking *thread* ends, which is why spawn()
        // forks on the reaper thread (see there).
        if (::prctl(PR_SET_PDEATHSIG, *launch.parentDeathSignal) != 0) {
            failChild(errorFd);
        }
        // The recorder may have died between fork and prctl; then the signal will never come.
        if (::getppid() != parentPid) {
            ::_exit(1);
        }
    }
    if (launch.ownSession) {
        if (!enterSessionOfItsOwn(launch.ownSession->autogroupNiceness)) {
            failChild(errorFd);
        }
    } else if (launch.ownProcessGroup && ::setpgid(0, 0) != 0) {
        failChild(errorFd);
    }
    if (launch.standardInput == StandardInput::nullDevice) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0) {
            failChild(errorFd);
        }
    }
    if (::dup2(stdoutFd, STDOUT_FILENO) < 0 || ::dup2(stderrFd, STDERR_FILENO) < 0) {
        failChild(errorFd);
    }
    // Nothing of the recorder's but the three standard streams reaches the child.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // Blocked or ignored signals survive exec; the child must see SIGTERM as an ordinary program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGCHLD}) {
        ::signal(signalNumber, SIG_DFL);
    }
    if (launch.scheduling) {
        lowerCallingThread(*launch.scheduling);  // the child's only thread: all it runs inherits it
    }
    ::execve(launch.executable.c_str(), argv, envp);
    failChild(errorFd);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::vector<std::string> currentEnvironmentEntries() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

std::unique_ptr<Subprocess> Subprocess::spawn(const Launch& launch) {
    std::unique_ptr<Subprocess> child(new Subprocess());
    // The reaper thread forks, so to the kernel it is the child's parent: a parent-death signal
    // fires when that thread ends, not when the process does. Forking on the calling thread would
    // tie the child's life to whichever pool thread happened to start it. The reaper thread ends
    // only after the child has been reaped, so the signal can only fire when the recorder dies.
    auto launched = std::make_shared<std::promise<void>>();
    auto outcome = launched->get_future();
    child->reaper_ = std::thread([&launch, launched, self = child.get()] {
        try {
            self->forkAndExec(launch);  // `launch` is used only until the promise is kept
        } catch (...) {
            launched->set_exception(std::current_exception());
            return;
        }
        launched->set_value();
        self->reap();
    });
    outcome.get();  // rethrows a failed launch; the destructor joins the finished reaper
    return child;
}

void Subprocess::release(std::unique_ptr<Subprocess> child, std::chrono::milliseconds grace) {
    child->closeOutput();
    child->terminate(grace);
    // From here the reaper thread owns the handle: it deletes it right after reaping the child (or
    // this thread does at once when that has already happened).
    Subprocess* owned = child.release();
    owned->onExit([owned] { delete owned; });
}

void Subprocess::forkAndExec(const Launch& launch) {
    std::vector<std::string> argvStrings = {launch.executable.string()};
    argvStrings.insert(argvStrings.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> envStrings = launch.environment;
    const auto argv = pointers(argvStrings);
    const auto envp = pointers(envStrings);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int status[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
        const int error = errno;
        for (const int fd : {out[0], out[1], err[0], err[1], status[0], status[1]}) {
            closeQuietly(fd);
        }
        throw systemError(error, "pipe2");
    }
    const pid_t parentPid = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        execChild(launch, argv.data(), envp.data(), parentPid, out[1], err[1], status[1]);
    }
    const int forkError = errno;
    for (const int fd : {out[1], err[1], status[1]}) {
        ::close(fd);
    }
    if (pid < 0) {
        for (const int fd : {out[0], err[0], status[0]}) {
            ::close(fd);
        }
        throw systemError(forkError, "fork");
    }
    // Only this process reaps the child, so the id cannot be reused before the pidfd exists.
    const int pidfd = pidfdOpen(pid);
    const int pidfdError = errno;
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(status[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (got > 0 || pidfd < 0) {
        ::kill(pid, SIGKILL);  // still our unreaped child: its id cannot have been reused
        int ignored;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        ::close(out[0]);
        ::close(err[0]);
        closeQuietly(pidfd);
        // The program's path: "cannot start …/python3: No such file or directory" says what is missing.
        throw systemError(got > 0 ? execError : pidfdError,
                          got > 0 ? "cannot start " + launch.executable.string() : std::string("pidfd_open"));
    }
    pid_ = pid;
    pidfd_ = pidfd;
    stdoutFd_ = out[0];
    stderrFd_ = err[0];
}

Subprocess::Subprocess()
    : stopFd_(::eventfd(0, EFD_CLOEXEC)),
      readerStopFd_(::eventfd(0, EFD_CLOEXEC)),
      reaperWakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Subprocess::~Subprocess() {
    wake(stopFd_);
    for (auto* thread : {&reaper_, &stdoutReader_, &stderrReader_}) {
        if (!thread->joinable()) {
            continue;
        }
        if (thread->get_id() == std::this_thread::get_id()) {
            thread->detach();  // the last owner let go on one of our own threads
        } else {
            thread->join();
        }
    }
    for (const int fd : {pidfd_, stdoutFd_, stderrFd_, stopFd_, readerStopFd_, reaperWakeFd_}) {
        closeQuietly(fd);
    }
}

void Subprocess::reap() {
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            if (killDeadline_) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *killDeadline_ - std::chrono::steady_clock::now());
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            }
        }
        pollfd fds[] = {{pidfd_, POLLIN, 0}, {stopFd_, POLLIN, 0}, {reaperWakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 3, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (fds[0].revents != 0) {
            break;  // exited: reap below
        }
        if (fds[1].revents != 0) {
            pidfdSendSignal(pidfd_, SIGKILL);  // the owner is done with the child
            break;
        }
        if (fds[2].revents != 0) {
            std::uint64_t count;
            [[maybe_unused]] auto ignored = ::read(reaperWakeFd_, &count, sizeof count);
            continue;
        }
        if (ready == 0) {
            std::lock_guard lock(mutex_);
            if (killDeadline_ && std::chrono::steady_clock::now() >= *killDeadline_) {
                killDeadline_.reset();
                pidfdSendSignal(pidfd_, SIGKILL);
            }
        }
    }
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED) < 0 && errno == EINTR) {
    }
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        reaped_ = true;
        // For CLD_EXITED si_status is the exit status; for CLD_KILLED and CLD_DUMPED the signal.
        terminationStatus_ = info.si_status;
        if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
            terminationSignal_ = info.si_status;
        }
        handlers.swap(exitHandlers_);
    }
    exited_.notify_all();
    // A handler may delete this object (release()): nothing below may touch a member.
    for (auto& handler : handlers) {
        handler();
    }
}

void Subprocess::startReaders(OutputHandlers handlers) {
    std::lock_guard lock(readersMutex_);
    if (stdoutFd_ < 0) {
        return;  // output already closed
    }
    readersRunning_ = true;
    stdoutReader_ =
        std::thread([this, onChunk = std::move(handlers.onStdout), onEnd = std::move(handlers.onStdoutEnd)] {
            readStream(stdoutFd_, onChunk, onEnd);
        });
    stderrReader_ =
        std::thread([this, onChunk = std::move(handlers.onStderr), onEnd = std::move(handlers.onStderrEnd)] {
            readStream(stderrFd_, onChunk, onEnd);
        });
}

void Subprocess::readStream(int fd, const ChunkHandler& onChunk, const EndHandler& onEnd) {
    char buffer[16384];
    for (;;) {
        pollfd fds[] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}, {readerStopFd_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents != 0 || fds[2].revents != 0) {
            break;
        }
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        if (onChunk) {
            onChunk(std::string_view(buffer, static_cast<size_t>(got)));
        }
    }
    if (onEnd) {
        onEnd();
    }
}

void Subprocess::stopReaders() {
    std::lock_guard lock(readersMutex_);
    if (!readersRunning_) {
        return;
    }
    wake(readerStopFd_);
    for (auto* thread : {&stdoutReader_, &stderrReader_}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    readersRunning_ = false;
}

int Subprocess::outputFd(Stream stream) const {
    return stream == Stream::standardOutput ? stdoutFd_ : stderrFd_;
}

std::string Subprocess::readAvailable(Stream stream) {
    std::lock_guard lock(readersMutex_);
    const int fd = outputFd(stream);
    std::string result;
    if (readersRunning_ || fd < 0) {
        return result;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return result;
    }
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const long reported = ::fcntl(fd, F_GETPIPE_SZ);
    const std::size_t capacity = static_cast<std::size_t>(reported > 0 ? reported : kDefaultPipeCapacity);
    char buffer[4096];
    while (result.size() < capacity) {
        const std::size_t wanted = std::min(sizeof buffer, capacity - result.size());
        const auto got = ::read(fd, buffer, wanted);
        if (got > 0) {
            result.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // end of file, nothing more now (EAGAIN), or a failure: keep what was read
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return result;
}

void Subprocess::closeOutput() {
    stopReaders();
    std::lock_guard lock(readersMutex_);
    closeQuietly(stdoutFd_);
    closeQuietly(stderrFd_);
    stdoutFd_ = -1;
    stderrFd_ = -1;
}

bool Subprocess::signal(int signalNumber) {
    std::lock_guard lock(mutex_);
    return !reaped_ && pidfdSendSignal(pidfd_, signalNumber) == 0;
}

void Subprocess::terminate(std::chrono::milliseconds grace) {
    {
        std::lock_guard lock(mutex_);
        if (reaped_) {
            return;
        }
        pidfdSendSignal(pidfd_, SIGTERM);
        killDeadline_ = std::chrono::steady_clock::now() + grace;
    }
    wake(reaperWakeFd_);
}

bool Subprocess::hasExited() const {
    std::lock_guard lock(mutex_);
    return reaped_;
}

std::optional<int> Subprocess::terminationStatus() const {
    std::lock_guard lock(mutex_);
    return terminationStatus_;
}

std::optional<int> Subprocess::terminationSignal() const {
    std::lock_guard lock(mutex_);
    return terminationSignal_;
}

bool Subprocess::waitForExit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return exited_.wait_for(lock, timeout, [this] { return reaped_; });
}

void Subprocess::onExit(std::function<void()> handler) {
    {
        std::lock_guard lock(mutex_);
        if (!reaped_) {
            exitHandlers_.push_back(std::move(handler));
            return;
        }
    }
    handler();
}

}  // namespace orvalen
