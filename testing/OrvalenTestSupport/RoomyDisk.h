// RoomyDisk.h: a disk with room to spare, played for code that checks the free space before it
// writes (downloads, capture), so that what the test machine's own disk has free never decides a
// test.
#pragma once

#include <OrvalenFoundation/FreeDiskSpace.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvalen::testing {

// The free bytes a roomy disk reports for any folder: a terabyte.
inline std::optional<std::int64_t> roomyDiskFreeBytes(const std::filesystem::path&) {
    return std::int64_t{1} << 40;
}

// The same disk's room: a terabyte free of two.
inline std::optional<DiskRoom> roomyDiskRoom(const std::filesystem::path&) {
    return DiskRoom{.freeBytes = std::int64_t{1} << 40, .sizeBytes = std::int64_t{1} << 41};
}

}  // namespace orvalen::testing
