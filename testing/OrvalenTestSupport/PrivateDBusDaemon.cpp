#include "PrivateDBusDaemon.h"

#include "TemporaryHome.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include <signal.h>

namespace orvalen::testing {

namespace {

void removeFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

PrivateDBusDaemon::PrivateDBusDaemon(const EnvironmentOverrides& environment)
    : folder_(createTemporaryFolder("orvalen-dbus-")) {
    // --address overrides the session configuration's unix:tmpdir=/tmp, whose sockets the daemon
    // leaves behind in /tmp when it ends. In our own folder, the destructor removes the socket.
    // The address is printed once the daemon listens, so a test can connect at once.
    try {
        daemon_.emplace(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=unix:dir=" + folder_.string(), "--print-address=1"},
            environment);
        if (!daemon_->waitForOutput("\n", std::chrono::seconds(10))) {
            throw std::runtime_error("dbus-daemon did not print its address within 10 s");
        }
    } catch (...) {
        daemon_.reset();
        removeFolder(folder_);
        throw;
    }
    const std::string& output = daemon_->standardOutputSoFar();
    address_ = output.substr(0, output.find('\n'));
}

PrivateDBusDaemon::~PrivateDBusDaemon() {
    // SIGTERM lets the daemon close its clients' connections in order; ChildProcess kills it if
    // it has not ended by then.
    daemon_->signal(SIGTERM);
    daemon_->waitFor(std::chrono::seconds(10));
    daemon_.reset();
    removeFolder(folder_);
}

}  // namespace orvalen::testing
