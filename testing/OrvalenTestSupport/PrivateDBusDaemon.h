// PrivateDBusDaemon.h: a message bus of the test's own: a dbus-daemon child with the session
// configuration, listening in a fresh private folder, for the test's lifetime. Tests connect to
// its address as the session bus, the system bus or both, and play the desktop's services on it
// (the screensaver, logind). Nothing here knows a D-Bus library: tests connect with the one they
// test. The destructor stops the daemon and removes its folder, socket included.
#pragma once

#include "ChildProcess.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::testing {

class PrivateDBusDaemon {
public:
    // Returns once the daemon accepts connections. Throws std::runtime_error when it cannot start.
    // The services the bus starts on demand (the desktop's, from /usr/share/dbus-1/services) get
    // the daemon's environment: the test's own with `environment` applied.
    explicit PrivateDBusDaemon(const EnvironmentOverrides& environment = {});
    ~PrivateDBusDaemon();
    PrivateDBusDaemon(const PrivateDBusDaemon&) = delete;
    PrivateDBusDaemon& operator=(const PrivateDBusDaemon&) = delete;

    // The bus address as D-Bus writes it: "unix:path=<folder>/dbus-…,guid=…".
    const std::string& address() const { return address_; }
    // The private folder that holds the daemon's socket.
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::optional<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace orvalen::testing
