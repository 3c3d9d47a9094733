#include "PrivateDBusDaemon.h"

#include "TemporaryHome.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include <signal.h>

namespace orvalen::testing {

namespace {

namespace fs = std::filesystem;

void removeFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

std::string xmlEscaped(const std::string& text) {
    std::string escaped;
    for (const char character : text) {
        switch (character) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += character;
        }
    }
    return escaped;
}

// One word of a service file's Exec line, which the daemon splits as a shell would. Single quotes
// take every character but themselves and the backslash, which the file's own escapes would read.
std::string shellQuoted(const std::string& word) {
    if (word.find_first_of("'\\\n") != std::string::npos) {
        throw std::runtime_error(
            "a service's command word cannot hold a quote, a backslash or a line break: " + word);
    }
    return "'" + word + "'";
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The session bus's configuration as Debian ships it, less what reaches outside the test: no
// <standard_session_servicedirs/> (the user's and the system's service folders) and no included
// files of the machine's. The listening socket is in `folder` (the stock unix:tmpdir=/tmp leaves its
// sockets behind in /tmp), so the destructor removes it.
std::string configuration(const fs::path& folder, const fs::path& services) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" +
           xmlEscaped(folder.string()) +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <servicedir>" +
           xmlEscaped(services.string()) +
           "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "  <limit name=\"max_incoming_bytes\">1000000000</limit>\n"
           "  <limit name=\"max_incoming_unix_fds\">250000000</limit>\n"
           "  <limit name=\"max_outgoing_bytes\">1000000000</limit>\n"
           "  <limit name=\"max_outgoing_unix_fds\">250000000</limit>\n"
           "  <limit name=\"max_message_size\">1000000000</limit>\n"
           "  <limit name=\"service_start_timeout\">120000</limit>\n"
           "  <limit name=\"auth_timeout\">240000</limit>\n"
           "  <limit name=\"pending_fd_timeout\">150000</limit>\n"
           "  <limit name=\"max_completed_connections\">100000</limit>\n"
           "  <limit name=\"max_incomplete_connections\">10000</limit>\n"
           "  <limit name=\"max_connections_per_user\">100000</limit>\n"
           "  <limit name=\"max_pending_service_starts\">10000</limit>\n"
           "  <limit name=\"max_names_per_connection\">50000</limit>\n"
           "  <limit name=\"max_match_rules_per_connection\">50000</limit>\n"
           "  <limit name=\"max_replies_per_connection\">50000</limit>\n"
           "</busconfig>\n";
}

}  // namespace

PrivateDBusDaemon::PrivateDBusDaemon(const EnvironmentOverrides& environment,
                                     const std::vector<ActivatableService>& services)
    : folder_(createTemporaryFolder("orvalen-dbus-")) {
    // The address is printed once the daemon listens, so a test can connect at once.
    try {
        const fs::path serviceFolder = folder_ / "services";
        fs::create_directories(serviceFolder);
        for (const ActivatableService& service : services) {
            if (service.command.empty()) {
                throw std::runtime_error("the service " + service.name + " has no program");
            }
            std::string exec;
            for (const std::string& word : service.command) {
                exec += (exec.empty() ? "" : " ") + shellQuoted(word);
            }
            writeFile(serviceFolder / (service.name + ".service"),
                      "[D-BUS Service]\nName=" + service.name + "\nExec=" + exec + "\n");
        }
        const fs::path configurationFile = folder_ / "bus.conf";
        writeFile(configurationFile, configuration(folder_, serviceFolder));
        daemon_.emplace(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + configurationFile.string(),
                                     "--nofork", "--nopidfile", "--print-address=1"},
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
