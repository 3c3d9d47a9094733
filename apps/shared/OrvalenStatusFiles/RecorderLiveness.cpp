// RecorderLiveness.cpp: the process id at the start of the lock file, then the process's state and
// program name from /proc.
#include "RecorderLiveness.h"

#include <OrvalenFoundation/FileContents.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <string>

namespace orvalen::statusfiles {

namespace {

std::optional<long> lockHolder(const std::filesystem::path& lockFile) {
    const std::optional<std::string> text = readFileContents(lockFile);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    long pid = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, pid);
    if (error != std::errc() || pid <= 0 || (stop != end && *stop != '\n')) {
        return std::nullopt;
    }
    return pid;
}

// The state letter of /proc/<pid>/stat, after the program name in parentheses; none when the
// process is gone.
std::optional<char> processState(const std::filesystem::path& process) {
    const std::optional<std::string> stat = readFileContents(process / "stat");
    if (!stat) {
        return std::nullopt;
    }
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) {
        return std::nullopt;
    }
    return (*stat)[close + 2];
}

// Whether `process` (its folder under /proc) runs, and runs the recorder's program.
bool isRecorderProcess(const std::filesystem::path& process) {
    const std::optional<char> state = processState(process);
    // A zombie has ended; only its parent has not collected it yet.
    if (!state || *state == 'Z' || *state == 'X') {
        return false;
    }
    std::ifstream comm(process / "comm");
    std::string name;
    std::getline(comm, name);
    return name == kRecorderProgramName;
}

}  // namespace

RecorderLiveness recorderLiveness(const std::filesystem::path& dataFolder,
                                  const std::filesystem::path& proc) {
    const std::optional<long> pid = lockHolder(dataFolder / kRecorderLockFileName);
    if (!pid) {
        return RecorderLiveness::unknown;
    }
    return isRecorderProcess(proc / std::to_string(*pid)) ? RecorderLiveness::running
                                                          : RecorderLiveness::stopped;
}

std::optional<long> runningRecorderProcess(const std::filesystem::path& dataFolder,
                                           const std::filesystem::path& proc) {
    const std::optional<long> pid = lockHolder(dataFolder / kRecorderLockFileName);
    if (!pid || !isRecorderProcess(proc / std::to_string(*pid))) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace orvalen::statusfiles
