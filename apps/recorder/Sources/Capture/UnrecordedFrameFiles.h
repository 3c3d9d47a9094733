// UnrecordedFrameFiles.h: the JPEGs a crash left without their frame row. Capture writes a frame's
// JPEG first and its row after it (StreamCapture::storeFrame), so a recorder killed between the two
// leaves one file that no row names: the newest, in the newest day folder. The capture store's
// opening removes such files before capture starts, so every JPEG under frames/ has its row.
//
// Synchronous; call it on the actor that stores frames, or before capture starts.
#pragma once

#include <Store/FrameStore.port.h>

#include <cstddef>
#include <filesystem>

namespace orvalen::capture {

// Removes the "<milliseconds>_<display>.jpg" files of the newest day folder under `framesFolder`
// that no row of `store` names, and returns how many it removed. Other files and older day folders
// are left alone. Throws FrameStoreError when the rows cannot be read; a file that cannot be
// listed or removed is skipped.
std::size_t removeUnrecordedFrameFiles(const std::filesystem::path& framesFolder, store::FrameStore& store);

}  // namespace orvalen::capture
