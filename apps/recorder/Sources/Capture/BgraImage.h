// BgraImage.h: the pixel images that capture passes around. A frame arrives from the screen as
// 32-bit BGRX/BGRA pixels (the byte order of an X11 ZPixmap on little-endian machines; the fourth
// byte is ignored) and is shrunk to a 32 x 32 grey bitmap for hashing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalen::capture {

// Rows packed top to bottom, 4 bytes per pixel in the order blue, green, red, unused.
struct BgraImage {
    int widthPx = 0;
    int heightPx = 0;
    std::vector<std::uint8_t> pixels;

    static constexpr std::size_t kBytesPerPixel = 4;
    std::size_t strideBytes() const { return static_cast<std::size_t>(widthPx) * kBytesPerPixel; }
    bool empty() const { return widthPx <= 0 || heightPx <= 0; }
};

// The 32 x 32 grey bitmap a perceptual hash is computed from: top row first, values 0 to 255.
inline constexpr int kGreySide = 32;
using GreyBitmap = std::array<std::uint8_t, kGreySide * kGreySide>;

}  // namespace orvalen::capture
