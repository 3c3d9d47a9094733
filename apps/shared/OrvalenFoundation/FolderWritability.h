// FolderWritability.h: whether this program may write into a folder, and why not. The recorder keeps
// everything in its data folder, so one it cannot write (a read-only disk, a folder of another
// user's) stops it at start with the cause; the query tool, which only reads, says the same and
// reads what is there without the files a writer would make. Any thread; an access(2) call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvalen {

// The system's words for why `folder` cannot be written ("Read-only file system", "Permission
// denied"), or nullopt when it can, or does not exist (making it says then whether it can be made).
std::optional<std::string> whyFolderCannotBeWritten(const std::filesystem::path& folder);

}  // namespace orvalen
