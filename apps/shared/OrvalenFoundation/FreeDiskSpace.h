// FreeDiskSpace.h: how much room the disk that holds a folder has left, and how much it holds in
// all. Downloads keep a reserve free on the disk of the data folder, and capture pauses while that
// disk has no room for frames (its marks fit the disk's size: DiskRoomMarks.h). Any thread; a
// statvfs call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace orvalen {

// The bytes free for us (not those kept for root) on the disk that holds `folder`, or nullopt when
// it cannot be read.
std::optional<std::int64_t> freeBytesOnDisk(const std::filesystem::path& folder);

// How a part reads the free space; tests play a disk that fills up (testing/RoomyDisk.h).
using FreeBytesReader = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

// A disk's room as a program that is not root sees it.
struct DiskRoom {
    std::int64_t freeBytes = 0;  // free for us now
    std::int64_t sizeBytes = 0;  // what the disk holds in all, less what it keeps for root alone
    friend bool operator==(const DiskRoom&, const DiskRoom&) = default;
};

// The room of the disk that holds `folder`, or nullopt when it cannot be read.
std::optional<DiskRoom> diskRoomOf(const std::filesystem::path& folder);

// How a part reads a disk's room; tests play a disk of a given size.
using DiskRoomReader = std::function<std::optional<DiskRoom>(const std::filesystem::path&)>;

}  // namespace orvalen
