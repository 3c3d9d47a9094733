// ImageScaling.cpp: box-filter shrinks, run once per captured frame per display.
#include <Capture/ImageScaling.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace orvalen::capture {
namespace {

// Rec. 601 luminance in 1/256 steps; the weights add up to 256, so a grey input stays unchanged.
constexpr std::uint32_t kRedWeight = 77;
constexpr std::uint32_t kGreenWeight = 150;
constexpr std::uint32_t kBlueWeight = 29;

// Four output pixels from 2 x 8 input pixels with GCC vector types, which compile to SSE2 (or NEON)
// at any optimisation level: the scalar loop runs at a third of the speed, and this runs for every
// captured frame.
constexpr int kPixelsPerBlock = 4;
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Words16 = std::uint16_t __attribute__((vector_size(32)));

void halveBlock(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out) {
    Bytes16 top0, top1, bottom0, bottom1;
    std::memcpy(&top0, top, 16);
    std::memcpy(&top1, top + 16, 16);
    std::memcpy(&bottom0, bottom, 16);
    std::memcpy(&bottom1, bottom + 16, 16);
    // Column sums of input pixels 0-3 and 4-7, one 16-bit lane per channel.
    const Words16 first = __builtin_convertvector(top0, Words16) + __builtin_convertvector(bottom0, Words16);
    const Words16 second = __builtin_convertvector(top1, Words16) + __builtin_convertvector(bottom1, Words16);
    // Left and right pixel of each output pixel's pair, side by side.
    const Words16 left =
        __builtin_shufflevector(first, second, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
    const Words16 right =
        __builtin_shufflevector(first, second, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    const Bytes16 mean = __builtin_convertvector((left + right + 2) >> 2, Bytes16);
    std::memcpy(out, &mean, 16);
}

}  // namespace

BgraImage halveBgra(const std::uint8_t* pixels, int widthPx, int heightPx, std::size_t strideBytes) {
    BgraImage half;
    half.widthPx = std::max(widthPx / 2, 0);
    half.heightPx = std::max(heightPx / 2, 0);
    half.pixels.resize(half.strideBytes() * static_cast<std::size_t>(half.heightPx));
    for (int y = 0; y < half.heightPx; ++y) {
        const std::uint8_t* top = pixels + static_cast<std::size_t>(2 * y) * strideBytes;
        const std::uint8_t* bottom = top + strideBytes;
        std::uint8_t* out = half.pixels.data() + static_cast<std::size_t>(y) * half.strideBytes();
        int x = 0;
        for (; x + kPixelsPerBlock <= half.widthPx; x += kPixelsPerBlock) {
            halveBlock(top + static_cast<std::size_t>(x) * 8, bottom + static_cast<std::size_t>(x) * 8,
                       out + static_cast<std::size_t>(x) * 4);
        }
        for (; x < half.widthPx; ++x) {
            const std::uint8_t* left = top + static_cast<std::size_t>(x) * 8;
            const std::uint8_t* below = bottom + static_cast<std::size_t>(x) * 8;
            for (int channel = 0; channel < 4; ++channel) {
                const unsigned sum = left[channel] + left[channel + 4] + below[channel] + below[channel + 4];
                out[static_cast<std::size_t>(x) * 4 + channel] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
    }
    return half;
}

void arrangeAsBgra(BgraImage& image, PixelByteOrder order) {
    if (order == PixelByteOrder::bgrx) {
        return;
    }
    // The byte of each input lane that becomes blue, green, red and the fourth byte.
    const std::array<int, 4> source = order == PixelByteOrder::rgbx   ? std::array<int, 4>{2, 1, 0, 3}
                                      : order == PixelByteOrder::xrgb ? std::array<int, 4>{3, 2, 1, 0}
                                                                      : std::array<int, 4>{1, 2, 3, 0};
    std::uint8_t* pixel = image.pixels.data();
    std::uint8_t* const end = pixel + image.pixels.size();
    for (; pixel + 4 <= end; pixel += 4) {
        const std::uint8_t in[4] = {pixel[0], pixel[1], pixel[2], pixel[3]};
        pixel[0] = in[source[0]];
        pixel[1] = in[source[1]];
        pixel[2] = in[source[2]];
        pixel[3] = in[source[3]];
    }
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
