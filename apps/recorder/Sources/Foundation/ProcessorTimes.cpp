// ProcessorTimes.cpp: reads the schedstat file of every thread of the process.
#include "ProcessorTimes.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace orvalen {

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
            read = true;
        }
    }
    if (!read) {
        return std::nullopt;
    }
    return sum;
}

}  // namespace orvalen
