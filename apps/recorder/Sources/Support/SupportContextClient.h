// SupportContextClient.h: fetches the recent context a user may add to a bug report by running the
// installed query tool, <home>/.orvalen/bin/orvalen-query support-context --json, as a child
// process (no PATH search, no other copy) and reading its reply (SupportContextReply.h). Each
// fetch starts at most one child and does not return before it has ended; nothing is kept between
// fetches, retried or logged. Copies are independent and equivalent.
//
// The runner gives the child 30 seconds. Past that it gets SIGTERM, 2 seconds later SIGINT, half a
// second later SIGKILL, and the run returns normally with the number of the signal that ended it as
// the exit status and what the child wrote, which the fetch reports as a failed command. Both
// streams are read while the child runs (each keeps its last 8 MiB). After the child's end the
// streams get at most a second more to reach their end, since a grandchild may hold them open.
// The child inherits the recorder's environment, working folder and standard input, and no other
// descriptor of the recorder's.
#pragma once

#include <Foundation/ChildRun.h>
#include <Foundation/ProcessOutput.h>
#include <Support/SupportContextClientError.h>
#include <Support/SupportContextSnapshot.h>

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvalen::support {

class SupportContextClient {
public:
    // Runs one program: executable, arguments, time-out; called on any thread.
    using ProcessRunner = std::function<asio::awaitable<ProcessOutput>(
        std::filesystem::path executable, std::vector<std::string> arguments,
        std::chrono::duration<double> timeout)>;

    static constexpr std::chrono::seconds kTimeout{30};
    // How long the streams may stay open after the child has ended.
    static constexpr std::chrono::seconds kFinalDrainLimit{1};

    // With the runner below on `context`, whose spawner and clock outlive every copy.
    SupportContextClient(std::filesystem::path homeFolder, ProcessRunContext context);
    SupportContextClient(std::filesystem::path homeFolder, ProcessRunner processRunner);

    // Throws SupportContextClientError only.
    asio::awaitable<SupportContextSnapshot> fetchSupportContext() const;

    // <home>/.orvalen/bin/orvalen-query.
    std::filesystem::path toolPath() const;

    // The runner described above. A non-zero exit status, a time-out included, is returned. Throws
    // the launch's std::system_error when the program cannot be started, std::runtime_error when it
    // has not started by the deadline (a process that starts later is killed), and the
    // cancellation (asio::system_error, operation_aborted) when the awaiting coroutine is
    // cancelled, after the child got the same signal ladder and has ended. Streams that are not
    // UTF-8 come back as empty text.
    static asio::awaitable<ProcessOutput> runProcess(ProcessRunContext context,
                                                     std::filesystem::path executable,
                                                     std::vector<std::string> arguments,
                                                     std::chrono::duration<double> timeout);

private:
    std::filesystem::path homeFolder_;
    ProcessRunner processRunner_;
};

}  // namespace orvalen::support
