// ChildEnvironment.h: what a test hands to exec when it starts a child: the test's own environment
// with some variables set or removed, and the null-terminated pointer arrays exec takes. Every
// child a test starts (ChildProcess, the pseudo-terminal child) gets its environment from here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::testing {

// Variables to set on top of the test's environment; nullopt removes the variable.
using EnvironmentOverrides = std::map<std::string, std::optional<std::string>>;

// "NAME=value" entries: the test's environment (read now) with `overrides` applied.
std::vector<std::string> childEnvironment(const EnvironmentOverrides& overrides);

// Pointers into `strings` followed by nullptr, as execve and posix_spawn take argv and envp. The
// pointers are valid while `strings` is alive and unchanged.
std::vector<char*> nullTerminatedPointers(std::vector<std::string>& strings);

}  // namespace orvalen::testing
