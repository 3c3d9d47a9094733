// ProcessorTimes.cpp: reads the schedstat and stat files of every thread of the process.
#include "ProcessorTimes.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace orvalen {
namespace {

// Field 3 of the thread's stat line, the first after the command name's closing parenthesis (the
// name may hold blanks and parentheses of its own).
bool isRunnable(const std::filesystem::path& thread) {
    std::ifstream stat(thread / "stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const auto nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'R';
}

}  // namespace

std::optional<ProcessorTimes> processorTimesOf(pid_t pid) {
    const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    std::filesystem::directory_iterator threads(tasks, error);
    if (error) {
        return std::nullopt;
    }
    ProcessorTimes sum;
    bool read = false;
    for (const auto& thread : threads) {
        std::ifstream schedstat(thread.path() / "schedstat");
        long long runningNs = 0;
        long long waitingNs = 0;
        if (schedstat >> runningNs >> waitingNs) {  // a thread that ended meanwhile is skipped
            sum.running += std::chrono::nanoseconds(runningNs);
            sum.waiting += std::chrono::nanoseconds(waitingNs);
            sum.runnable = sum.runnable || isRunnable(thread.path());
            read = true;
        }
    }
    if (!read) {
        return std::nullopt;
    }
    return sum;
}

}  // namespace orvalen
