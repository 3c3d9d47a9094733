// PseudoTerminalProcess.h: a real child whose standard input, output and error are a fresh
// pseudo-terminal, as when a person runs the program in a terminal window. The test reads what the
// terminal would show (with the terminal's CR LF line ends) and can look at the terminal's mode.
// The child is always reaped, killed first if still running.
#pragma once

#include <OrvalenTestSupport/ChildEnvironment.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <termios.h>

namespace orvalen::testing {

class PseudoTerminalProcess {
public:
    // argv[0] is the program path; environmentOverrides are applied to the test's environment.
    PseudoTerminalProcess(std::vector<std::string> argv, const EnvironmentOverrides& environmentOverrides);
    ~PseudoTerminalProcess();
    PseudoTerminalProcess(const PseudoTerminalProcess&) = delete;
    PseudoTerminalProcess& operator=(const PseudoTerminalProcess&) = delete;

    void signal(int signalNumber) const;
    // Closes the terminal, as closing its window does: the kernel hangs the terminal up, which sends
    // the child (the session's leader) SIGHUP. What it shows later is lost, as with a real window.
    void hangUp();
    // Waits until the terminal has shown `text` `count` times in all; false at the deadline.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout, int count = 1);
    const std::string& output() const { return output_; }
    // The terminal's current mode, as the child left it.
    termios mode() const;

    struct Exit {
        bool exited;  // false: ended by a signal
        int code;     // exit status, or the signal number
    };
    // Reads the terminal until the child has ended and its output is drained; nullopt at the deadline.
    std::optional<Exit> waitForExit(std::chrono::milliseconds timeout);

private:
    bool readAvailable(int waitMilliseconds);  // false once the terminal is closed
    pid_t pid_ = -1;
    int master_ = -1;
    std::string output_;
    std::optional<Exit> exit_;
};

// Turns the terminal's CR LF line ends back into LF.
std::string withoutCarriageReturns(const std::string& terminalText);

}  // namespace orvalen::testing
