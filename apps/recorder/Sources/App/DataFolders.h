// DataFolders.h: the data folder ~/.orvalen and the folders the recorder writes into: frames,
// logs, artifacts and scripts. The data folder holds the user's screen history, so it is private to
// the user (mode 0700): a new one is made so, and an existing one is tightened to it (an older
// recorder, or the log writing its first line, may have made it with the default mode).
//
// Main thread, at start-up. Nothing here can stop the recorder: a folder that cannot be made or
// tightened is left as it is, and the parts that write there report their own failures.
#pragma once

#include <filesystem>

namespace orvalen::app {

inline constexpr const char* kDataSubfolders[] = {"frames", "logs", "artifacts", "scripts"};

// Makes the data folder (0700, tightening an existing one) and then each subfolder, in order.
void createDataFolders(const std::filesystem::path& dataFolder);

}  // namespace orvalen::app
