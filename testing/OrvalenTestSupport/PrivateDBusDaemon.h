// PrivateDBusDaemon.h: a message bus of the test's own: a dbus-daemon child listening in a fresh
// private folder, for the test's lifetime. Tests connect to its address as the session bus, the
// system bus or both, and play the desktop's services on it (the screensaver, logind). Nothing here
// knows a D-Bus library: tests connect with the one they test. The destructor stops the daemon and
// removes its folder, socket included.
//
// The bus runs on a configuration of its own, written into that folder: it starts on demand only the
// services the test gives it, never one installed on the machine (the system's and the user's
// service folders are not read), so the desktop packages a machine has never join a test.
#pragma once

#include "ChildProcess.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::testing {

// A program the bus starts when a client first asks for `name` (D-Bus activation).
struct ActivatableService {
    std::string name;                  // the well-known bus name the program takes
    std::vector<std::string> command;  // its program's path and arguments
};

class PrivateDBusDaemon {
public:
    // Returns once the daemon accepts connections. Throws std::runtime_error when it cannot start.
    // The services it starts on demand are `services` and nothing else; they get the daemon's
    // environment: the test's own with `environment` applied.
    explicit PrivateDBusDaemon(const EnvironmentOverrides& environment = {},
                               const std::vector<ActivatableService>& services = {});
    ~PrivateDBusDaemon();
    PrivateDBusDaemon(const PrivateDBusDaemon&) = delete;
    PrivateDBusDaemon& operator=(const PrivateDBusDaemon&) = delete;

    // The bus address as D-Bus writes it: "unix:path=<folder>/dbus-…,guid=…".
    const std::string& address() const { return address_; }
    // The private folder that holds the daemon's socket and configuration.
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::optional<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace orvalen::testing
