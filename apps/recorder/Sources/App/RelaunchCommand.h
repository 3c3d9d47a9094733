// RelaunchCommand.h: how the recorder starts itself again (after the settings page saves, or when
// the user asks to relaunch after granting screen capture access). A shell waits until the current
// process has ended, polling every 0.1 s, and then becomes the recorder, started from the same
// executable with the same arguments. The process id, the executable and the arguments reach the
// shell as positional parameters, never as part of the script's text, so no path or argument can
// make the shell run anything else. Variables the new recorder must see (a setting just saved,
// which the old recorder's environment still holds at its old value) are set in the shell's own
// environment, which the recorder it becomes inherits; they never reach the script either.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvalen::app {

struct RelaunchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RelaunchCommand {
    static constexpr const char* kShell = "/bin/sh";
    // $1 is the process to wait for; the rest is the command line to run once it has gone.
    static constexpr const char* kScript =
        "while kill -0 \"$1\" 2>/dev/null; do\n"
        "    sleep 0.1\n"
        "done\n"
        "shift\n"
        "exec \"$@\"";

    std::string shell = kShell;
    std::vector<std::string> arguments;  // after the shell's own name
    // Set over the recorder's own environment for the shell and the recorder it becomes.
    std::map<std::string, std::string> environment;
    // "NAME=value" entries in place of the recorder's own environment (the one it was started with,
    // before ~/.orvalen/.env); none: the environment the recorder has now.
    std::optional<std::vector<std::string>> baseEnvironment;

    // "-c", the script, the shell's name for itself, the process id in decimal, the executable,
    // then `arguments` as given.
    static RelaunchCommand afterProcess(pid_t processId, const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments,
                                        std::map<std::string, std::string> environment = {});

    // Starts the shell without waiting for it, in a session of its own with /dev/null as standard
    // input, output and error (the log file keeps the new recorder's lines); it outlives the
    // recorder. The recorder does not reap it: it is about to end. Throws RelaunchError when it cannot start,
    // or when a variable cannot be passed (an empty name, a name with "=", or a NUL byte anywhere).
    void startDetached() const;
};

}  // namespace orvalen::app
