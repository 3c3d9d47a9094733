// ChildProcess.h: a real child process for tests: started without a shell, its standard output and
// error collected, waited for with a deadline, and always reaped (killed first if still running).
// A time-out is what the wait takes at most on an idle machine; it stretches with the machine's pace
// (PacedDeadline, Eventually.h).
#pragma once

#include "ChildEnvironment.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvalen::testing {

class ChildProcess {
public:
    // argv[0] is the program path. environmentOverrides are set (or, with nullopt, removed) on top
    // of the test's own environment. The child reads its standard input from `standardInput`.
    ChildProcess(std::vector<std::string> argv, const EnvironmentOverrides& environmentOverrides = {},
                 const std::filesystem::path& standardInput = "/dev/null");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signalNumber) const;

    struct Exit {
        bool exited;  // false: ended by a signal
        int code;     // exit status, or the signal number
        std::string standardOutput;
        std::string standardError;
    };
    // nullopt when the child is still running at the deadline (it keeps running).
    std::optional<Exit> waitFor(std::chrono::milliseconds timeout);
    // Reads what the child has written to standard output (error) so far, without waiting.
    const std::string& standardOutputSoFar();
    const std::string& standardErrorSoFar();
    // Waits until standard output contains `text`; false at the deadline or when the child ended.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);

private:
    void drain(bool block);
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<Exit> exit_;
};

// An Xvfb server on a free display number for the test's lifetime. Throws when Xvfb cannot start.
class XvfbServer {
public:
    explicit XvfbServer(std::string screenGeometry = "1280x720x24",
                        std::vector<std::string> extraArguments = {});
    ~XvfbServer();
    const std::string& display() const { return display_; }  // ":N"

private:
    std::optional<ChildProcess> server_;
    std::string display_;
};

}  // namespace orvalen::testing
