#include "TailLog.tail.adapter.h"

#include <OrvalenFoundation/Utf8.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvalen::query {

namespace {

std::string launchFailure(int error) {
    return std::string("Error: Unable to read log file - ") + std::strerror(error);
}

}  // namespace

FSTailTailLogPort::FSTailTailLogPort(std::string tailProgram) : tailProgram_(std::move(tailProgram)) {}

std::string FSTailTailLogPort::tailLog(const std::string& filePath, int lineCount) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return launchFailure(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);

    std::string program = tailProgram_;
    std::string lineOption = "-n";
    std::string lineCountText = std::to_string(lineCount);
    std::string path = filePath;
    std::vector<char*> arguments{program.data(), lineOption.data(), lineCountText.data(), path.data(),
                                 nullptr};
    pid_t child = -1;
    const int spawnResult =
        posix_spawn(&child, program.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawnResult != 0) {
        ::close(pipeEnds[0]);
        return launchFailure(spawnResult);
    }

    // Read to the end before reaping, so a log longer than the pipe's buffer cannot stall tail.
    std::string output;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit status is not looked at: a missing log gives an empty text, and tail's own complaint
    // has already gone to standard error.
    if (!isValidUtf8(output)) {
        return "Error: Unable to decode log output.";
    }
    return output;
}

}  // namespace orvalen::query
