// SelfRestart.cpp: the start's environment, the variables over it, the shell.
#include "SelfRestart.h"

#include <Foundation/Log.h>

#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace orvalen::app {

namespace {

std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

SelfRestart::SelfRestart(std::filesystem::path executable, std::vector<std::string> arguments,
                         std::vector<std::string> environment)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {
    for (std::string& entry : environment) {
        if (nameOf(entry) != kRestartPausedVariable) {
            environment_.push_back(std::move(entry));
        }
    }
}

bool SelfRestart::takeRestartPaused() {
    const char* value = std::getenv(kRestartPausedVariable);
    const bool paused = value != nullptr && std::string_view(value) == "1";
    ::unsetenv(kRestartPausedVariable);
    return paused;
}

RelaunchCommand SelfRestart::command(const std::map<std::string, std::string>& variables,
                                     pid_t processId) const {
    RelaunchCommand command = RelaunchCommand::afterProcess(processId, executable_, arguments_, variables);
    command.baseEnvironment = environment_;
    if (userPaused_) {
        command.environment[kRestartPausedVariable] = "1";
    }
    return command;
}

void SelfRestart::start(const std::map<std::string, std::string>& variables) const {
    command(variables, ::getpid()).startDetached();
    // The terminal that started this recorder (scripts/run) gets its prompt back: it says what goes on.
    log(std::string("[orvalen-recorder] Restarting: a new recorder takes over in the background") +
        (userPaused_ ? ", still paused" : "") +
        ". Its log is ~/.orvalen/logs/recorder.log; stop it with Quit Orvalen in the tray or in the Trust "
        "Console, or with `pkill -x orvalen`.");
}

}  // namespace orvalen::app
