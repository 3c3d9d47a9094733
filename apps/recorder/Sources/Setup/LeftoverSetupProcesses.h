// LeftoverSetupProcesses.h: ends what a recorder that crashed while building the managed Python
// environment left running in it. Each command of the build dies with the recorder (its
// parent-death signal), but not what the command started in turn: `python -m venv` runs ensurepip,
// which runs pip, and those go on writing into the environment the next start is building again.
// With the recorder's instance lock held, a process of this user whose program lies inside one of
// the managed folders and that the recorder did not start itself can only be such a leftover.
// Blocking (it waits for the ended processes to stop); any thread.
#pragma once

#include <filesystem>
#include <vector>

#include <sys/types.h>

namespace orvalen::setup {

// Sends SIGKILL to every process of this user, other than this process's own children, whose
// argv[0] lies inside one of `folders`, waits up to a second for each to stop running, and returns
// the ids of those it ended.
std::vector<pid_t> endLeftoverSetupProcesses(const std::vector<std::filesystem::path>& folders);

}  // namespace orvalen::setup
