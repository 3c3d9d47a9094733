#include "PseudoTerminalProcess.h"

#include "Eventually.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvalen::testing {

PseudoTerminalProcess::PseudoTerminalProcess(std::vector<std::string> argv,
                                             const EnvironmentOverrides& environmentOverrides) {
    // Everything the child needs is built before fork: after it, only exec and _exit.
    std::vector<std::string> environment = childEnvironment(environmentOverrides);
    std::vector<char*> envp = nullTerminatedPointers(environment);
    std::vector<char*> args = nullTerminatedPointers(argv);

    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (pid_ == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PseudoTerminalProcess::~PseudoTerminalProcess() {
    if (!exit_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) {
        ::close(master_);
    }
}

void PseudoTerminalProcess::hangUp() {
    if (master_ >= 0) {
        readAvailable(0);
        ::close(master_);
        master_ = -1;
    }
}

void PseudoTerminalProcess::signal(int signalNumber) const {
    if (!exit_) {
        ::kill(pid_, signalNumber);
    }
}

termios PseudoTerminalProcess::mode() const {
    termios mode{};
    ::tcgetattr(master_, &mode);
    return mode;
}

bool PseudoTerminalProcess::readAvailable(int waitMilliseconds) {
    if (master_ < 0) {  // hung up: nothing more to read, only the child's end to wait for
        ::poll(nullptr, 0, waitMilliseconds);
        return false;
    }
    pollfd descriptor{master_, POLLIN, 0};
    ::poll(&descriptor, 1, waitMilliseconds);
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(master_, buffer, sizeof buffer);
        if (count > 0) {
            output_.append(buffer, static_cast<size_t>(count));
            continue;
        }
        // EIO: every holder of the terminal's other side has closed it.
        return !(count == 0 || (count < 0 && errno == EIO));
    }
}

bool PseudoTerminalProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                          int count) {
    PacedDeadline deadline(timeout);
    const auto occurrences = [&] {
        int found = 0;
        for (size_t at = output_.find(text); at != std::string::npos;
             at = output_.find(text, at + text.size())) {
            ++found;
        }
        return found;
    };
    while (occurrences() < count) {
        if (deadline.passed() || !readAvailable(20)) {
            return occurrences() >= count;
        }
    }
    return true;
}

std::optional<PseudoTerminalProcess::Exit> PseudoTerminalProcess::waitForExit(
    std::chrono::milliseconds timeout) {
    PacedDeadline deadline(timeout);
    while (!exit_) {
        readAvailable(20);
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_ = Exit{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)};
            // What the child wrote last is still in the terminal until read.
            for (;;) {
                const size_t before = output_.size();
                if (!readAvailable(0) || output_.size() == before) {
                    break;
                }
            }
            break;
        }
        if (deadline.passed()) {
            return std::nullopt;
        }
    }
    return exit_;
}

std::string withoutCarriageReturns(const std::string& terminalText) {
    std::string text;
    text.reserve(terminalText.size());
    for (size_t i = 0; i < terminalText.size(); ++i) {
        if (terminalText[i] == '\r' && i + 1 < terminalText.size() && terminalText[i + 1] == '\n') {
            continue;
        }
        text.push_back(terminalText[i]);
    }
    return text;
}

}  // namespace orvalen::testing
