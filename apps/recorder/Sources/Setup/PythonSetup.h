// PythonSetup.h: the managed Python environment's operations. So far: where its interpreter lives
// (the runtime installer creates it; the bridge adapter launches it and names it in the failure
// report) and the process runner that every command of the environment's set-up goes through.
#pragma once

#include <Foundation/ProcessOutput.h>
#include <Foundation/ProcessSpawner.port.h>
#include <Foundation/TaskClock.h>
#include <OrvalenFoundation/Environment.h>

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalen::setup {

// How long runProcess() gives a timed-out command at each step of its signal ladder.
struct ProcessGracePeriods {
    std::chrono::milliseconds afterTerminate{2000};  // SIGTERM, then SIGINT
    std::chrono::milliseconds afterInterrupt{500};   // SIGINT, then SIGKILL
    // SIGKILL, then the runner stops waiting: a process the kernel cannot end yet (stuck in a
    // file system) is reaped in the background instead.
    std::chrono::milliseconds afterKill{5000};
};

// What runProcess() works with besides the command: who starts processes, the clock it waits on
// (deadline and grace periods), and the grace periods. Both references must outlive the run.
struct ProcessRunContext {
    ProcessSpawner& spawner;
    TaskClock& clock;
    ProcessGracePeriods grace = {};
};

struct PythonSetup {
    // <home>/.orvalen/venv/bin/python3; the file need not exist. Throws HomeFolderError without a
    // home folder: a world-writable /tmp is no place for an interpreter the recorder runs.
    static std::filesystem::path venvPythonPath(const Environment& environment = processEnvironment());

    // Runs one command without a shell and gathers both output streams. `executable` is used as
    // given (no PATH search); the child gets the recorder's environment, working folder and standard
    // input. One deadline, `timeout` (finite, not negative) from now, bounds the launch and the run.
    //
    // A non-zero exit status is returned, not thrown. Throws the launch's std::system_error when the
    // program cannot be started; PythonSetupError::processTimedOut when the deadline passes (a
    // running process gets SIGTERM, SIGINT and SIGKILL in turn, a late-starting one SIGKILL); the
    // cancellation (asio::system_error, operation_aborted) when the awaiting coroutine is cancelled,
    // after sending SIGTERM (and SIGKILL a grace period later) without waiting for the end. Every
    // child is reaped. Logs each step as "[PythonSetup] …".
    static asio::awaitable<ProcessOutput> runProcess(ProcessRunContext context, std::filesystem::path executable,
                                                     std::vector<std::string> arguments,
                                                     std::chrono::duration<double> timeout);
};

}  // namespace orvalen::setup
