// JpegPixels.h: the pixels of a JPEG file, for tests that check what the recorder stored, and a
// JPEG written from pixels, for tests that show a picture (a desktop background). RGB, 8 bits a
// channel, rows top to bottom.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvalen::testing {

struct RgbPixels {
    int widthPx = 0;
    int heightPx = 0;
    std::vector<std::uint8_t> rgb;  // widthPx * heightPx * 3

    // The mean red, green and blue of the rectangle [x0, x1) x [y0, y1).
    std::array<int, 3> meanOf(int x0, int y0, int x1, int y1) const;
    void fill(int x0, int y0, int x1, int y1, std::array<std::uint8_t, 3> colour);
};

// Throws std::runtime_error when the file is missing or no JPEG.
RgbPixels readJpeg(const std::filesystem::path& file);
// At quality 95, without chroma subsampling. Throws std::runtime_error when it cannot be written.
void writeJpeg(const std::filesystem::path& file, const RgbPixels& pixels);

}  // namespace orvalen::testing
