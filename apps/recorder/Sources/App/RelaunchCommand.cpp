#include "RelaunchCommand.h"

#include <Foundation/Subprocess.h>

#include <cstring>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

namespace orvalen::app {

namespace {

// `base` (the recorder's environment when none) with `overrides` set over it, as "NAME=value" entries.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides,
                                         const std::optional<std::vector<std::string>>& base) {
    std::vector<std::string> entries;
    for (const std::string& entry : base ? *base : currentEnvironmentEntries()) {
        const std::string name = entry.substr(0, entry.find('='));
        if (!overrides.contains(name)) {
            entries.push_back(entry);
        }
    }
    for (const auto& [name, value] : overrides) {
        const bool passable = !name.empty() &&
                              name.find_first_of(std::string("=\0", 2)) == std::string::npos &&
                              value.find('\0') == std::string::npos;
        if (!passable) {
            throw RelaunchError("Cannot pass the variable \"" + name.substr(0, name.find('\0')) +
                                "\" to the new recorder");
        }
        entries.push_back(name + "=" + value);
    }
    return entries;
}

}  // namespace

RelaunchCommand RelaunchCommand::afterProcess(pid_t processId, const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments,
                                              std::map<std::string, std::string> environment) {
    RelaunchCommand command;
    command.arguments = {"-c", kScript, "orvalen-relaunch", std::to_string(processId), executable.string()};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    command.environment = std::move(environment);
    return command;
}

void RelaunchCommand::startDetached() const {
    std::vector<std::string> environmentEntries = environmentWith(environment, baseEnvironment);
    // The recorder blocks SIGTERM and SIGINT in every thread and reads them from a descriptor; the
    // shell, and the recorder it becomes, start from a clean signal state instead. Every descriptor
    // but the standard three is closed, whatever its close-on-exec flag says.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGCHLD}) {
        sigaddset(&defaults, signalNumber);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t fileActions;
    posix_spawn_file_actions_init(&fileActions);
    posix_spawn_file_actions_addclosefrom_np(&fileActions, 3);
    // The recorder may have been started from a terminal whose shell has returned long since: the
    // new recorder writes its log file only and reads nothing, and in a session of its own no
    // hang-up of that terminal reaches it.
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&fileActions, descriptor, "/dev/null",
                                         descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(shell.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environmentEntries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    const int error = posix_spawn(&child, shell.c_str(), &fileActions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fileActions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        throw RelaunchError(shell + ": " + std::strerror(error));
    }
}

}  // namespace orvalen::app
