// BridgeTemporaryFolder.h: the model bridge's temporary folder, ~/.orvalen/tmp, passed to it as
// TMPDIR. mlx compiles CPU kernels with the system compiler into $TMPDIR/mlx/<version>/cpu and loads
// them from there; under the default /tmp, shared by every user of the machine, another user could
// place code there that the bridge would load. The folder is private to this user and kept across
// restarts, so the kernels one start compiles (about 30, in 13 to 18 s) serve the next.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <filesystem>

namespace orvalen::bridge {

// <home>/.orvalen/tmp. Throws HomeFolderError without a home folder.
std::filesystem::path bridgeTemporaryFolder(const Environment& environment);

// Creates the folder (and missing parents) with mode 0700, or narrows an existing folder of this
// user to 0700. Throws std::system_error when that cannot be done, and for anything at the path that
// is not a folder owned by this user (a symbolic link included): such a folder is left as it is.
void preparePrivateFolder(const std::filesystem::path& folder);

}  // namespace orvalen::bridge
