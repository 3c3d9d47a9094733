// BridgeSocket.h: the Unix socket between the recorder and its model bridge. The path is fixed and
// predictable, so the recorder trusts a connection only after checking its peer: our own user and
// the bridge child's process id. A path too long for a socket address is refused, never cut.
#pragma once

#include <string>

#include <sys/types.h>

namespace orvalen::bridge {

// Connects once; returns the connected descriptor, or -1 with errno set. Throws
// PythonBridgeError::socketError for a path that does not fit a socket address or when no socket
// can be created.
int connectUnixSocket(const std::string& path);

// Throws PythonBridgeError::socketError unless the process at the other end is `expectedPid` of
// this user.
void checkSocketPeer(int fd, pid_t expectedPid, const std::string& path);

// Removes a leftover socket of this user at the path; anything else there is left alone. True
// when nothing is left at the path.
bool removeOwnStaleSocket(const std::string& path);

}  // namespace orvalen::bridge
