// ImageScaling.cpp: box-filter shrinks. Written as plain loops over rows so the compiler can keep
// the per-channel sums in registers; this runs once per captured frame per display.
#include <Capture/ImageScaling.h>

#include <algorithm>
#include <array>

namespace orvalen::capture {
namespace {

// Rec. 601 luminance in 1/256 steps; the weights add up to 256, so a grey input stays unchanged.
constexpr std::uint32_t kRedWeight = 77;
constexpr std::uint32_t kGreenWeight = 150;
constexpr std::uint32_t kBlueWeight = 29;

}  // namespace

BgraImage halveBgra(const std::uint8_t* pixels, int widthPx, int heightPx, std::size_t strideBytes) {
    BgraImage half;
    half.widthPx = std::max(widthPx / 2, 0);
    half.heightPx = std::max(heightPx / 2, 0);
    half.pixels.resize(half.strideBytes() * static_cast<std::size_t>(half.heightPx));
    const std::size_t outRowBytes = half.strideBytes();
    for (int y = 0; y < half.heightPx; ++y) {
        const std::uint8_t* top = pixels + static_cast<std::size_t>(2 * y) * strideBytes;
        const std::uint8_t* bottom = top + strideBytes;
        std::uint8_t* out = half.pixels.data() + static_cast<std::size_t>(y) * outRowBytes;
        for (std::size_t byte = 0; byte < outRowBytes; ++byte) {
            // Byte `byte` of the output row is channel (byte % 4) of pixel byte / 4, whose sources
            // are the same channel of input pixels 2x and 2x + 1 of both rows.
            const std::size_t left = (byte / 4) * 8 + (byte % 4);
            const unsigned sum =
                static_cast<unsigned>(top[left]) + top[left + 4] + bottom[left] + bottom[left + 4];
            out[byte] = static_cast<std::uint8_t>((sum + 2) / 4);
        }
    }
    return half;
}

GreyBitmap shrinkToGrey(const BgraImage& image) {
    GreyBitmap grey{};
    if (image.empty()) {
        return grey;
    }
    // Source column and row ranges of each of the 32 cells: every source pixel lands in exactly one
    // cell; a source narrower than 32 lends each pixel to several cells.
    std::array<int, kGreySide + 1> columnStart{};
    std::array<int, kGreySide + 1> rowStart{};
    for (int cell = 0; cell <= kGreySide; ++cell) {
        columnStart[cell] = static_cast<int>(static_cast<long long>(cell) * image.widthPx / kGreySide);
        rowStart[cell] = static_cast<int>(static_cast<long long>(cell) * image.heightPx / kGreySide);
    }
    const auto cellEnd = [](const std::array<int, kGreySide + 1>& start, int cell) {
        return std::max(start[cell + 1], start[cell] + 1);
    };
    const std::size_t stride = image.strideBytes();
    for (int cellY = 0; cellY < kGreySide; ++cellY) {
        std::array<std::uint64_t, kGreySide> blue{};
        std::array<std::uint64_t, kGreySide> green{};
        std::array<std::uint64_t, kGreySide> red{};
        const int rowEnd = cellEnd(rowStart, cellY);
        for (int y = rowStart[cellY]; y < rowEnd; ++y) {
            const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * stride;
            for (int cellX = 0; cellX < kGreySide; ++cellX) {
                std::uint32_t b = 0;
                std::uint32_t g = 0;
                std::uint32_t r = 0;
                const int columnEnd = cellEnd(columnStart, cellX);
                for (int x = columnStart[cellX]; x < columnEnd; ++x) {
                    const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
                    b += pixel[0];
                    g += pixel[1];
                    r += pixel[2];
                }
                blue[cellX] += b;
                green[cellX] += g;
                red[cellX] += r;
            }
        }
        const std::uint64_t rows = static_cast<std::uint64_t>(rowEnd - rowStart[cellY]);
        for (int cellX = 0; cellX < kGreySide; ++cellX) {
            const std::uint64_t count =
                rows * static_cast<std::uint64_t>(cellEnd(columnStart, cellX) - columnStart[cellX]);
            const std::uint64_t weighted =
                red[cellX] * kRedWeight + green[cellX] * kGreenWeight + blue[cellX] * kBlueWeight;
            // Rounded mean of the weighted sum, back in 0..255.
            const std::uint64_t scale = count * 256;
            grey[static_cast<std::size_t>(cellY * kGreySide + cellX)] =
                static_cast<std::uint8_t>(std::min<std::uint64_t>((weighted + scale / 2) / scale, 255));
        }
    }
    return grey;
}

}  // namespace orvalen::capture
