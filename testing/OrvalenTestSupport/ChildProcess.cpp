#include "ChildProcess.h"

#include "ChildEnvironment.h"
#include "Eventually.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvalen::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, const EnvironmentOverrides& environmentOverrides,
                           const std::filesystem::path& standardInput) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, standardInput.c_str(), O_RDONLY, 0);
    // The child starts with default signal handling and no blocked signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> environment = childEnvironment(environmentOverrides);
    std::vector<char*> envp = nullTerminatedPointers(environment);
    std::vector<char*> args = nullTerminatedPointers(argv);
    const int result =
        posix_spawn(&pid_, argv.at(0).c_str(), &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    if (result != 0) {
        ::close(outFd_);
        ::close(errFd_);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(result));
    }
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
    ::fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    if (!exit_) {
        ::kill(pid_, SIGKILL);
        waitFor(std::chrono::seconds(30));
    }
    if (outFd_ >= 0)
        ::close(outFd_);
    if (errFd_ >= 0)
        ::close(errFd_);
}

void ChildProcess::signal(int signalNumber) const {
    if (!exit_) {
        ::kill(pid_, signalNumber);
    }
}

void ChildProcess::drain(bool block) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    ::poll(fds, 2, block ? 20 : 0);
    char buffer[65536];
    for (auto [fd, target] : {std::pair{outFd_, &out_}, std::pair{errFd_, &err_}}) {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            target->append(buffer, static_cast<size_t>(n));
        }
    }
}

const std::string& ChildProcess::standardOutputSoFar() {
    drain(false);
    return out_;
}

const std::string& ChildProcess::standardErrorSoFar() {
    drain(false);
    return err_;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    PacedDeadline deadline(timeout);
    while (!deadline.passed()) {
        drain(true);
        if (out_.find(text) != std::string::npos) {
            return true;
        }
        if (exit_) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            drain(false);
            exit_ = Exit{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), out_,
                         err_};
            return out_.find(text) != std::string::npos;
        }
    }
    return false;
}

std::optional<ChildProcess::Exit> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    if (exit_) {
        return exit_;
    }
    PacedDeadline deadline(timeout);
    for (;;) {
        drain(true);
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            drain(false);
            exit_ = Exit{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), out_,
                         err_};
            exit_->standardOutput = out_;
            exit_->standardError = err_;
            return exit_;
        }
        if (deadline.passed()) {
            return std::nullopt;
        }
    }
}

XvfbServer::XvfbServer(std::string screenGeometry, std::vector<std::string> extraArguments) {
    // -displayfd lets Xvfb pick a free display number and tell us which, once it accepts clients.
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "1",   "-screen", "0",
                                     screenGeometry,  "-nolisten",  "tcp", "-noreset"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    server_.emplace(argv);
    if (!server_->waitForOutput("\n", std::chrono::seconds(30))) {
        throw std::runtime_error("Xvfb did not start");
    }
    std::string number = server_->standardOutputSoFar();
    number = number.substr(0, number.find('\n'));
    display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    if (server_) {
        server_->signal(SIGTERM);
        server_->waitFor(std::chrono::seconds(10));
    }
}

}  // namespace orvalen::testing
