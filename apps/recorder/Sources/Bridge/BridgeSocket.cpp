// BridgeSocket.cpp: connect, SO_PEERCRED and the stale-socket rule.
#include "BridgeSocket.h"

#include "BridgeSocketPath.h"
#include "PythonBridgeError.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvalen::bridge {

int connectUnixSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (auto problem = socketPathProblem(path)) {
        throw PythonBridgeError::socketError(*problem);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw PythonBridgeError::socketError("socket() failed: " + std::to_string(errno));
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void checkSocketPeer(int fd, pid_t expectedPid, const std::string& path) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        throw PythonBridgeError::socketError("cannot identify the process behind " + path +
                                             " (errno=" + std::to_string(errno) + ")");
    }
    if (peer.uid != ::getuid() || peer.pid != expectedPid) {
        throw PythonBridgeError::socketError(
            "the socket " + path + " is served by process " + std::to_string(peer.pid) + " of user " +
            std::to_string(peer.uid) + ", not by the bridge (process " + std::to_string(expectedPid) + ")");
    }
}

bool removeOwnStaleSocket(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT;
    }
    if (S_ISSOCK(info.st_mode) && info.st_uid == ::getuid()) {
        return ::unlink(path.c_str()) == 0;
    }
    return false;
}

}  // namespace orvalen::bridge
