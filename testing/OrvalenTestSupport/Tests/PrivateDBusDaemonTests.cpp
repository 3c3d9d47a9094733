// PrivateDBusDaemonTests.cpp: the private bus accepts a real client (the first step of the D-Bus
// handshake, over its Unix socket), belongs to one test only, starts on demand only the services the
// test gives it (with the bus's environment), and leaves nothing behind.
#include <OrvalenTestSupport/PrivateDBusDaemon.h>

#include <OrvalenTestSupport/Eventually.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvalen::testing {
namespace {

// "unix:path=/x/dbus-1,guid=…" -> "/x/dbus-1".
std::string socketPathOf(const std::string& address) {
    const std::string prefix = "unix:path=";
    if (!address.starts_with(prefix)) {
        return {};
    }
    const std::string rest = address.substr(prefix.size());
    return rest.substr(0, rest.find(','));
}

// Connects and asks to authenticate as ourselves (SASL EXTERNAL with our uid in hex), as every
// D-Bus client does first. Returns the daemon's first reply line, or nullopt when it cannot connect.
std::optional<std::string> authenticate(const std::string& socketPath) {
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socketFd);
        return std::nullopt;
    }
    std::string uidInHex;
    for (const char digit : std::to_string(::getuid())) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(digit));
        uidInHex += pair;
    }
    const std::string request = std::string(1, '\0') + "AUTH EXTERNAL " + uidInHex + "\r\n";
    std::string reply;
    if (::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        pollfd readable{socketFd, POLLIN, 0};
        char buffer[256];
        while (reply.find("\r\n") == std::string::npos && ::poll(&readable, 1, 10'000) == 1) {
            const ssize_t count = ::recv(socketFd, buffer, sizeof buffer, 0);
            if (count <= 0) {
                break;
            }
            reply.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(socketFd);
    return reply;
}

// gdbus calling the bus daemon's own method `method`.
ChildProcess busCall(const PrivateDBusDaemon& bus, const std::string& method,
                     const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv = {"/usr/bin/gdbus", "call",
                                     "--address",      bus.address(),
                                     "--dest",         "org.freedesktop.DBus",
                                     "--object-path",  "/org/freedesktop/DBus",
                                     "--method",       "org.freedesktop.DBus." + method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return ChildProcess(argv);
}

// The reply as gdbus prints it, or the error.
std::string callBus(const PrivateDBusDaemon& bus, const std::string& method,
                    const std::vector<std::string>& arguments = {}) {
    ChildProcess gdbus = busCall(bus, method, arguments);
    const auto exit = gdbus.waitFor(std::chrono::seconds(30));
    return exit ? exit->standardOutput + exit->standardError : "gdbus did not answer";
}

TEST(PrivateDBusDaemon, StartsOnlyTheServicesTheTestGivesIt) {
    // A service installed where a session bus looks (the user's data folder and the data folders'
    // list, which the daemon reads from its environment) and one the test gives: only the second
    // can be started. The machine's own (/usr/share/dbus-1/services) are not seen either.
    TemporaryHome scratch;
    const std::filesystem::path installed =
        scratch.writeFile("share/dbus-1/services/org.example.Installed.service",
                          "[D-BUS Service]\nName=org.example.Installed\nExec=/bin/true\n");
    const std::filesystem::path data = installed.parent_path().parent_path().parent_path();
    const std::filesystem::path started = scratch.path() / "started";
    const PrivateDBusDaemon bus(
        {{"XDG_DATA_HOME", data.string()},
         {"XDG_DATA_DIRS", data.string()},
         {"ORVALEN_STARTED_BY_THE_BUS", "yes, with the bus's environment"}},
        {{"org.example.Given",
          {"/bin/sh", "-c", "echo \"$ORVALEN_STARTED_BY_THE_BUS\" >\"" + started.string() + "\""}}});

    EXPECT_EQ(callBus(bus, "ListActivatableNames"), "(['org.freedesktop.DBus', 'org.example.Given'],)\n");
    const std::string refused = callBus(bus, "StartServiceByName", {"org.example.Installed", "0"});
    EXPECT_NE(refused.find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << refused;

    // The given one is started (it ends without taking its name: the bus's answer does not matter).
    ChildProcess start = busCall(bus, "StartServiceByName", {"org.example.Given", "0"});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }));
    EXPECT_TRUE(
        eventually([&] { return TemporaryHome::readFile(started) == "yes, with the bus's environment\n"; }));
}

TEST(PrivateDBusDaemon, AcceptsAClientOnASocketOfItsOwn) {
    PrivateDBusDaemon first;
    PrivateDBusDaemon second;
    for (const PrivateDBusDaemon* daemon : {&first, &second}) {
        SCOPED_TRACE(daemon->address());
        const std::string socketPath = socketPathOf(daemon->address());
        ASSERT_FALSE(socketPath.empty()) << "not a unix:path address";
        EXPECT_EQ(std::filesystem::path(socketPath).parent_path(), daemon->folder());
        const std::optional<std::string> reply = authenticate(socketPath);
        ASSERT_TRUE(reply) << "cannot connect";
        EXPECT_TRUE(reply->starts_with("OK ")) << *reply;
    }
    EXPECT_NE(first.address(), second.address());
}

TEST(PrivateDBusDaemon, LeavesNoSocketBehind) {
    std::string socketPath;
    std::filesystem::path folder;
    {
        PrivateDBusDaemon daemon;
        socketPath = socketPathOf(daemon.address());
        folder = daemon.folder();
        ASSERT_TRUE(std::filesystem::exists(socketPath));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(authenticate(socketPath), std::nullopt);
}

}  // namespace
}  // namespace orvalen::testing
