// PathExists.h: whether something is at a path, for the many callers that only branch on it.
#pragma once

#include <filesystem>
#include <system_error>

namespace orvalen {

// Follows links (a dangling link is nothing). A path that cannot be examined, such as one under a
// folder without search permission, counts as nothing too: never throws.
inline bool pathExists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

}  // namespace orvalen
