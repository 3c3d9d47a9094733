// BridgeSocketTests.cpp: the socket address limit and the stale-socket rule, on real sockets.
#include <Bridge/BridgeSocket.h>
#include <Bridge/PythonBridgeError.h>

#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvalen::bridge {
namespace {

int listenAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    return fd;
}

TEST(BridgeSocket, APathLongerThanAnAddressIsRefusedNotCut) {
    const std::string longPath = "/tmp/" + std::string(sizeof(sockaddr_un::sun_path), 'x') + ".sock";
    try {
        connectUnixSocket(longPath);
        FAIL() << "a long path was accepted";
    } catch (const PythonBridgeError& error) {
        EXPECT_EQ(error.kind(), PythonBridgeError::Kind::socketError);
        EXPECT_NE(error.description().find("too long"), std::string::npos);
    }
}

TEST(BridgeSocket, ConnectsAndChecksThePeer) {
    testing::TemporaryHome home;
    char pattern[] = "/tmp/obXXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto path = (folder / "s.sock").string();
    EXPECT_EQ(connectUnixSocket(path), -1);  // nobody listens yet
    EXPECT_EQ(errno, ENOENT);
    const int server = listenAt(path);
    const int client = connectUnixSocket(path);
    ASSERT_GE(client, 0);
    EXPECT_NO_THROW(checkSocketPeer(client, ::getpid(), path));
    EXPECT_THROW(checkSocketPeer(client, ::getpid() + 1, path), PythonBridgeError);
    ::close(client);
    ::close(server);

    EXPECT_TRUE(removeOwnStaleSocket(path));  // our leftover socket
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(removeOwnStaleSocket(path));  // nothing there
    const auto file = home.writeFile("plain", "keep me");
    EXPECT_FALSE(removeOwnStaleSocket(file.string()));
    EXPECT_EQ(testing::TemporaryHome::readFile(file), "keep me");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvalen::bridge
