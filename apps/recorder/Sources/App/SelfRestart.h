// SelfRestart.h: how the recorder starts itself again (the settings page's "Save & Restart", the
// Relaunch items, a repair): a shell waits for this process to end and becomes the recorder again
// (RelaunchCommand). The new recorder is given the environment this one was started with, not the
// one it built after reading ~/.orvalen/.env, so it reads .env afresh and a value edited by hand
// there applies; the variables passed (a setting just saved) are set over it. A user pause in force
// holds the new recorder too (kRestartPausedVariable), while a start by the person records.
//
// main() makes one before anything reads .env; the delegate tells it whether the user's pause holds.
// Main thread.
#pragma once

#include <App/RelaunchCommand.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvalen::app {

// Set by a restart of the recorder's own while the user's pause holds; read once at launch and
// removed, so that neither the recorder's children nor a start by the person inherit it.
inline constexpr const char* kRestartPausedVariable = "ORVALEN_RESTART_PAUSED";

class SelfRestart {
public:
    // `environment`: the process's "NAME=value" entries as it was started, before .env.
    SelfRestart(std::filesystem::path executable, std::vector<std::string> arguments,
                std::vector<std::string> environment);

    // Whether this process was started by a restart that kept the user's pause; the variable is
    // removed from the process's environment. Called once, by main().
    static bool takeRestartPaused();

    void setUserPaused(bool paused) { userPaused_ = paused; }
    bool userPaused() const { return userPaused_; }

    // The shell's command that waits for `processId` and starts the new recorder.
    RelaunchCommand command(const std::map<std::string, std::string>& variables, pid_t processId) const;

    // Starts the shell for this process (throws RelaunchError when it cannot), then says in the log
    // what happens:
    // a new recorder takes over in the background, and how to stop it. The caller then quits.
    void start(const std::map<std::string, std::string>& variables = {}) const;

private:
    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    std::vector<std::string> environment_;
    bool userPaused_ = false;
};

}  // namespace orvalen::app
