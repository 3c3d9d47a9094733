// FreeDiskSpace.h: how much room the disk that holds a folder has left. Downloads keep a reserve
// free on the disk of the data folder, and capture pauses while that disk has no room for frames.
// Any thread; a statvfs call.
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

}  // namespace orvalen
