// FolderWritability.cpp: access(W_OK), which a read-only mount refuses to root too.
#include "FolderWritability.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace orvalen {

std::optional<std::string> whyFolderCannotBeWritten(const std::filesystem::path& folder) {
    if (::access(folder.c_str(), W_OK) == 0 || errno == ENOENT) {
        return std::nullopt;
    }
    return std::string(std::strerror(errno));
}

}  // namespace orvalen
