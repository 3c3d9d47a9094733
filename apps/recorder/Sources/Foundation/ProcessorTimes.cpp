// ProcessorTimes.cpp: reads the schedstat and stat files of every thread of the process and of its
// descendants, found through /proc/<pid>/task/<tid>/children.
#include "ProcessorTimes.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace orvalen {
namespace {

// Bounds the walk through a process's descendants (a bridge has a few at most).
constexpr std::size_t kMostProcesses = 256;

std::filesystem::path tasksOf(pid_t pid) {
    return std::filesystem::path("/proc") / std::to_string(pid) / "task";
}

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

// Adds the threads of `pid` to `sum`, and queues the children each thread started.
bool addThreadsOf(pid_t pid, ProcessorTimes& sum, std::deque<pid_t>& children) {
    std::error_code error;
    std::filesystem::directory_iterator threads(tasksOf(pid), error);
    if (error) {
        return false;
    }
    bool read = false;
    for (const auto& thread : threads) {
        std::ifstream schedstat(thread.path() / "schedstat");
        long long runningNs = 0;
        long long waitingNs = 0;
        if (!(schedstat >> runningNs >> waitingNs)) {
            continue;  // a thread that ended meanwhile is skipped
        }
        const ThreadTimes times{std::chrono::nanoseconds(runningNs), std::chrono::nanoseconds(waitingNs)};
        sum.running += times.running;
        sum.waiting += times.waiting;
        sum.runnable = sum.runnable || isRunnable(thread.path());
        sum.threads.emplace(static_cast<pid_t>(std::stol(thread.path().filename().string())), times);
        read = true;
        std::ifstream childList(thread.path() / "children");  // absent without CONFIG_PROC_CHILDREN
        for (long child = 0; childList >> child;) {
            children.push_back(static_cast<pid_t>(child));
        }
    }
    return read;
}

}  // namespace

std::optional<ProcessorTimes> processorTimesOf(pid_t pid) {
    ProcessorTimes sum;
    std::deque<pid_t> children;
    if (!addThreadsOf(pid, sum, children)) {
        return std::nullopt;
    }
    std::set<pid_t> seen{pid};
    while (!children.empty() && seen.size() < kMostProcesses) {
        const pid_t child = children.front();
        children.pop_front();
        if (seen.insert(child).second) {
            addThreadsOf(child, sum, children);  // one that ended meanwhile adds nothing
        }
    }
    return sum;
}

ProcessorTimes processorTimeBetween(const ProcessorTimes& earlier, const ProcessorTimes& later) {
    ProcessorTimes between;
    between.runnable = later.runnable;
    if (earlier.threads.empty() || later.threads.empty()) {
        between.running = later.running - earlier.running;
        between.waiting = later.waiting - earlier.waiting;
        return between;
    }
    for (const auto& [id, times] : later.threads) {
        const auto before = earlier.threads.find(id);
        // A thread that came meanwhile (or took the id of one that ended) did all of it in between.
        const bool same = before != earlier.threads.end() && before->second.running <= times.running &&
                          before->second.waiting <= times.waiting;
        between.running += same ? times.running - before->second.running : times.running;
        between.waiting += same ? times.waiting - before->second.waiting : times.waiting;
    }
    return between;
}

}  // namespace orvalen
