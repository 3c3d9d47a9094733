// FileMode.h: the permission bits of a file or folder, for tests of who may read what we write.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace orvalen::testing {

// The permission bits (07777) of the entry at `path` itself (a link is not followed); 0 and a test
// failure when nothing is there.
inline mode_t permissionBits(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

}  // namespace orvalen::testing
