// BridgeSocketPath.h: where the recorder and its model bridge meet. ORVALEN_MLX_RECORDER_SOCKET
// names the socket when set; otherwise it lives in a folder only this user can write: the session's
// runtime folder ($XDG_RUNTIME_DIR) when that is a folder of this user that no other user can write,
// else the data folder ~/.orvalen. A fixed name in the shared /tmp would let any other local user
// block the bridge (or two users' recorders collide) by placing a file there first. The recorder
// names the path and the bridge listens on it as given (ORVALEN_MLX_SOCKET_PATH).
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <cstddef>
#include <optional>
#include <string>

namespace orvalen::bridge {

inline constexpr const char* kBridgeSocketFileName = "orvalen-recorder-vlm.sock";

// The longest path a Unix socket address holds (sun_path less its terminating NUL).
std::size_t maxSocketPathLength();

// The override when set (used as given), else the default above. The runtime folder is taken only
// when the default path in it fits a socket address; the data folder's path is returned even when
// it does not, so that socketPathProblem() can say so. Throws HomeFolderError when the data folder
// is needed and no home folder is known.
std::string bridgeSocketPath(const Environment& environment);

// Why no socket can be made at `path` (empty, or "socket path is too long for a Unix socket address
// (N bytes, at most M): <path>"), or nullopt when it fits.
std::optional<std::string> socketPathProblem(const std::string& path);

}  // namespace orvalen::bridge
