// SmallDisk.h: a disk of a given size that a test fills for real: a tmpfs mounted on a folder of the
// test's (the data folder of a TemporaryHome, say) in the thread's private mount namespace
// (PrivateMountNamespace.h), so the folder's writes, and those of the recorder the test starts,
// find it full as on a full disk: ENOSPC, SQLite's "database or disk is full", statvfs's figures.
// What was in the folder before is hidden while the disk is mounted. Needs root: unavailableReason().
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvalen::testing {

class SmallDisk {
public:
    // Why no small disk can be made here, or nullopt when it can.
    static std::optional<std::string> unavailableReason();

    // Mounts a tmpfs of `sizeBytes` (whole pages) on `folder`, which is made when missing (mode 0700,
    // as the recorder's data folder is). Throws std::runtime_error when it cannot.
    SmallDisk(const std::filesystem::path& folder, std::int64_t sizeBytes);
    ~SmallDisk();  // unmounts
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // The bytes free on it now (statvfs).
    std::int64_t freeBytes() const;
    // Fills it (one file of its own, allocated at once) until about `freeBytes` are left, or
    // shrinks that file to leave that much; 0 leaves nothing.
    void leaveFree(std::int64_t freeBytes);
    // Removes what leaveFree() filled.
    void removeFilling();

private:
    std::filesystem::path folder_;
    std::filesystem::path filling_;
};

}  // namespace orvalen::testing
