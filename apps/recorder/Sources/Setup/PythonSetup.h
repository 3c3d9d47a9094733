// PythonSetup.h: the managed Python environment's operations. So far: where its interpreter lives
// (the runtime installer creates it; the bridge adapter launches it and names it in the failure
// report) and the process runner that every command of the environment's set-up goes through.
#pragma once

#include <Foundation/ChildRun.h>
#include <Foundation/ProcessOutput.h>
#include <OrvalenFoundation/Environment.h>

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalen::setup {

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
