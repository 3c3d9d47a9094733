// LeftoverSetupProcesses.cpp: see LeftoverSetupProcesses.h. Reads /proc; a process that ends while
// it is read is simply skipped.
#include "LeftoverSetupProcesses.h"

#include <OrvalenFoundation/FileContents.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen::setup {
namespace {

namespace fs = std::filesystem;

std::optional<pid_t> processId(const std::string& name) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(name));
}

// The "PPid:" line of /proc/<pid>/status; nullopt when the process is gone.
std::optional<pid_t> parentOf(pid_t pid) {
    const std::optional<std::string> status = readFileContents("/proc/" + std::to_string(pid) + "/status");
    if (!status) {
        return std::nullopt;
    }
    const auto at = status->find("\nPPid:\t");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return processId(status->substr(at + 7, status->find('\n', at + 7) - (at + 7)));
}

bool lexicallyInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

// Running, as opposed to gone or a zombie waiting for its new parent to reap it.
bool stillRunning(pid_t pid) {
    const std::optional<std::string> stat = readFileContents("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return false;
    }
    const auto afterName = stat->rfind(") ");
    return afterName != std::string::npos && afterName + 2 < stat->size() && (*stat)[afterName + 2] != 'Z' &&
           (*stat)[afterName + 2] != 'X';
}

}  // namespace

std::vector<pid_t> endLeftoverSetupProcesses(const std::vector<fs::path>& folders) {
    std::vector<pid_t> ended;
    const pid_t self = ::getpid();
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::optional<pid_t> pid = processId(entry->path().filename().string());
        struct stat owner {};
        if (!pid || *pid == self || ::stat(entry->path().c_str(), &owner) != 0 ||
            owner.st_uid != ::getuid()) {
            continue;
        }
        const std::optional<std::string> commandLine = readFileContents(entry->path() / "cmdline");
        if (!commandLine || commandLine->empty()) {
            continue;
        }
        const fs::path program(commandLine->substr(0, commandLine->find('\0')));
        bool inside = false;
        for (const fs::path& folder : folders) {
            inside = inside || lexicallyInside(program, folder);
        }
        if (!inside || parentOf(*pid) == self) {
            continue;
        }
        if (::kill(*pid, SIGKILL) == 0) {
            ended.push_back(*pid);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (const pid_t pid : ended) {
        while (stillRunning(pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return ended;
}

}  // namespace orvalen::setup
