// DataFolders.h: the data folder ~/.orvalen and the folders the recorder writes into: frames,
// logs, artifacts and scripts. The data folder holds the user's screen history, so it is private to
// the user (mode 0700): a new one is made so, and an existing one is tightened to it (an older
// recorder, or the log writing its first line, may have made it with the default mode). So is what
// an older recorder left inside with wider modes (the database, frames and logs at 0644 in folders
// at 0755): each such entry loses its group and other bits. A folder found at 0700 already is not
// looked into again, so the frames are walked once, not at every start. The recorder itself creates
// everything owner-only (main() sets the umask to 077 first).
//
// Main thread, at start-up. Nothing here can stop the recorder: a folder that cannot be made or
// tightened is left as it is, and the parts that write there report their own failures.
#pragma once

#include <filesystem>

namespace orvalen::app {

inline constexpr const char* kDataSubfolders[] = {"frames", "logs", "artifacts", "scripts"};

// Makes the data folder (0700, tightening an existing one and what it holds) and then each
// subfolder, in order.
void createDataFolders(const std::filesystem::path& dataFolder);

// An existing data folder made private as createDataFolders() makes it, and nothing created: for a
// recorder that ends at once (no screen to capture) and still must not leave an older, open folder
// as it found it.
void tightenDataFolder(const std::filesystem::path& dataFolder);

// Takes the group and other bits from every entry of `folder` (links are left alone), and from the
// entries of each subfolder that had such bits, at any depth. Failures are ignored.
void tightenFolderContents(const std::filesystem::path& folder);

}  // namespace orvalen::app
