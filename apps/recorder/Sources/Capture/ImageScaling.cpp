// ImageScaling.cpp: box-filter shrinks, run once per captured frame per display.
#include <Capture/ImageScaling.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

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

// Each cell's first source column (or row) and, last, the end of the image: every source pixel
// lands in exactly one cell.
std::vector<int> cellStarts(int cells, int sourcePx) {
    std::vector<int> starts(static_cast<std::size_t>(cells) + 1);
    for (int cell = 0; cell <= cells; ++cell) {
        starts[static_cast<std::size_t>(cell)] =
            static_cast<int>(static_cast<long long>(cell) * sourcePx / cells);
    }
    return starts;
}

// Where a cell's source pixels end: at the next cell's start, and at least one pixel further (a
// source smaller than the grid lends each pixel to several cells).
int cellEnd(const std::vector<int>& starts, int cell) {
    const std::size_t index = static_cast<std::size_t>(cell);
    return std::max(starts[index + 1], starts[index] + 1);
}

// Adds every pixel's luminance in 1/256 steps (0.299 R + 0.587 G + 0.114 B, times 256) to its
// column's sum, four pixels at a time. Read as 16-bit lanes, a pixel is blue | green << 8 and red |
// fourth << 8; each lane's two bytes are weighted apart and added (the weights' total of 256 keeps
// a lane within 16 bits), and the pixel's two lanes, read as one 32-bit lane, added again.
void addRowLuminance(const std::uint8_t* row, int widthPx, std::uint32_t* sums) {
    static_assert(std::endian::native == std::endian::little, "the lanes are read little-endian");
    using Lanes16 = std::uint16_t __attribute__((vector_size(16)));
    using Lanes32 = std::uint32_t __attribute__((vector_size(16)));
    const Lanes16 lowByteWeights = {kBlueWeight, kRedWeight, kBlueWeight, kRedWeight,
                                    kBlueWeight, kRedWeight, kBlueWeight, kRedWeight};
    const Lanes16 highByteWeights = {kGreenWeight, 0, kGreenWeight, 0, kGreenWeight, 0, kGreenWeight, 0};
    int x = 0;
    for (; x + kPixelsPerBlock <= widthPx; x += kPixelsPerBlock) {
        Lanes16 lanes;
        std::memcpy(&lanes, row + static_cast<std::size_t>(x) * 4, sizeof lanes);
        const Lanes16 weighted = (lanes & 0xFF) * lowByteWeights + (lanes >> 8) * highByteWeights;
        Lanes32 pixels;
        std::memcpy(&pixels, &weighted, sizeof pixels);
        Lanes32 columnSums;
        std::memcpy(&columnSums, sums + x, sizeof columnSums);
        columnSums += (pixels & 0xFFFF) + (pixels >> 16);
        std::memcpy(sums + x, &columnSums, sizeof columnSums);
    }
    for (; x < widthPx; ++x) {
        const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
        sums[x] += pixel[2] * kRedWeight + pixel[1] * kGreenWeight + pixel[0] * kBlueWeight;
    }
}

// floor(x / n) as a multiplication and a shift, exact for every x below 256 n (a cell's rounded mean
// of 8-bit values) while n is below 4096: every cell of a frame takes one, and a division each would
// cost more than the rest of the shrink. Larger cells (a tiny grid over a huge image) divide.
class CellDivisor {
public:
    explicit CellDivisor(std::uint64_t divisor)
        : divisor_(divisor), multiplier_(divisor < 4096 ? (std::uint64_t{1} << 32) / divisor + 1 : 0) {}
    std::uint64_t divide(std::uint64_t x) const {
        return multiplier_ != 0 ? (x * multiplier_) >> 32 : x / divisor_;
    }

private:
    std::uint64_t divisor_;
    std::uint64_t multiplier_;
};

// The image stretched into `columns` x `rows` grey cells, each the rounded mean luminance of the
// block of source pixels that falls into it, written to `grey` row by row. An empty image is black.
void shrinkToGreyCells(const BgraImage& image, int columns, int rows, std::uint8_t* grey) {
    if (image.empty()) {
        std::fill_n(grey, static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows),
                    std::uint8_t{0});
        return;
    }
    const std::vector<int> columnStart = cellStarts(columns, image.widthPx);
    const std::vector<int> rowStart = cellStarts(rows, image.heightPx);
    std::vector<int> cellWidth(static_cast<std::size_t>(columns));
    for (int cellX = 0; cellX < columns; ++cellX) {
        cellWidth[static_cast<std::size_t>(cellX)] =
            cellEnd(columnStart, cellX) - columnStart[static_cast<std::size_t>(cellX)];
    }
    const int widestCell = *std::max_element(cellWidth.begin(), cellWidth.end());
    std::vector<std::uint32_t> columnSums(static_cast<std::size_t>(image.widthPx));
    // The rounded mean of a cell of n pixels is ((sum + 128 n) >> 8) / n, since floor(floor(a / 256)
    // / n) is floor(a / 256n). A band of cells has one height and a few widths: one divisor each.
    std::vector<CellDivisor> divisorOfWidth;
    int bandHeight = 0;
    for (int cellY = 0; cellY < rows; ++cellY) {
        std::fill(columnSums.begin(), columnSums.end(), 0U);
        const int firstRow = rowStart[static_cast<std::size_t>(cellY)];
        const int rowEnd = cellEnd(rowStart, cellY);
        for (int y = firstRow; y < rowEnd; ++y) {
            addRowLuminance(image.pixels.data() + static_cast<std::size_t>(y) * image.strideBytes(),
                            image.widthPx, columnSums.data());
        }
        if (rowEnd - firstRow != bandHeight) {
            bandHeight = rowEnd - firstRow;
            divisorOfWidth.clear();
            for (int width = 0; width <= widestCell; ++width) {
                divisorOfWidth.emplace_back(static_cast<std::uint64_t>(bandHeight) *
                                            static_cast<std::uint64_t>(std::max(width, 1)));
            }
        }
        std::uint8_t* out = grey + static_cast<std::size_t>(cellY) * static_cast<std::size_t>(columns);
        for (int cellX = 0; cellX < columns; ++cellX) {
            const int first = columnStart[static_cast<std::size_t>(cellX)];
            const int width = cellWidth[static_cast<std::size_t>(cellX)];
            std::uint64_t sum = 0;
            for (int x = first; x < first + width; ++x) {
                sum += columnSums[static_cast<std::size_t>(x)];
            }
            const std::uint64_t pixels =
                static_cast<std::uint64_t>(bandHeight) * static_cast<std::uint64_t>(width);
            // Below 256 x pixels, so the mean is at most 255.
            out[cellX] = static_cast<std::uint8_t>(
                divisorOfWidth[static_cast<std::size_t>(width)].divide((sum + pixels * 128) >> 8));
        }
    }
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
    shrinkToGreyCells(image, kGreySide, kGreySide, grey.data());
    return grey;
}

void shrinkToCells(const BgraImage& image, CellGrid& cells) {
    cells.grey.resize(static_cast<std::size_t>(CellGrid::kColumns) * CellGrid::kRows);
    shrinkToGreyCells(image, CellGrid::kColumns, CellGrid::kRows, cells.grey.data());
}

}  // namespace orvalen::capture
