#include "ObservedScheduling.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace orvalen::testing {
namespace {

constexpr int kIoprioWhoProcess = 1;  // with a thread id: that thread
constexpr int kIoprioClassShift = 13;

std::filesystem::path taskFolder(pid_t pid, pid_t tid) {
    return std::filesystem::path("/proc") / std::to_string(pid) / "task" / std::to_string(tid);
}

std::string firstLine(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line)) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return line;
}

}  // namespace

ObservedScheduling observedScheduling(pid_t pid, pid_t tid) {
    const auto statPath = taskFolder(pid, tid) / "stat";
    const std::string line = firstLine(statPath);
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
        throw std::runtime_error("no command name in " + statPath.string());
    }
    // Field 3 (the state) is the first after the name; the nice value is field 19, the policy 41.
    std::istringstream rest(line.substr(nameEnd + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    if (fields.size() < 41 - 2) {
        throw std::runtime_error("short stat line in " + statPath.string());
    }
    ObservedScheduling observed;
    observed.niceness = std::stoi(fields[19 - 3]);
    observed.policy = std::stoi(fields[41 - 3]);
    observed.processorTicks = std::stol(fields[14 - 3]) + std::stol(fields[15 - 3]);
    const long priority = ::syscall(SYS_ioprio_get, kIoprioWhoProcess, tid);
    if (priority < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "ioprio_get of thread " + std::to_string(tid));
    }
    observed.io = static_cast<ObservedIoClass>(priority >> kIoprioClassShift);
    return observed;
}

ObservedScheduling observedScheduling(pid_t pid) {
    return observedScheduling(pid, pid);
}

std::vector<ObservedThread> observedThreads(pid_t pid) {
    std::vector<ObservedThread> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path("/proc") / std::to_string(pid) / "task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (!std::getline(comm, name)) {
            continue;  // ended meanwhile
        }
        threads.push_back({static_cast<pid_t>(std::stol(entry.path().filename().string())), name});
    }
    return threads;
}

}  // namespace orvalen::testing
