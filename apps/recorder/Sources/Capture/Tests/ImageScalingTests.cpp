// ImageScalingTests.cpp: every byte order a compositor hands out ends as blue, green, red, and both
// grey shrinks give each cell the rounded mean luminance of exactly its block of the frame.
#include <Capture/ImageScaling.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

namespace orvalen::capture {
namespace {

struct OrderCase {
    const char* name;
    PixelByteOrder order;
    std::array<std::uint8_t, 4> memory;  // one pixel of red 10, green 20, blue 30, fourth byte 40
};

TEST(ImageScaling, EveryByteOrderIsHalvedIntoBlueGreenRed) {
    const OrderCase cases[] = {
        {"BGRx / BGRA", PixelByteOrder::bgrx, {30, 20, 10, 40}},
        {"RGBx / RGBA", PixelByteOrder::rgbx, {10, 20, 30, 40}},
        {"xRGB / ARGB", PixelByteOrder::xrgb, {40, 10, 20, 30}},
        {"xBGR / ABGR", PixelByteOrder::xbgr, {40, 30, 20, 10}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 10 x 2 pixels: the halving's vector blocks and its leftover column both run. The
        // right-hand pixels are brighter by 2 in every byte, so a mixed-up lane shows.
        constexpr int kWidth = 10;
        std::array<std::uint8_t, kWidth * 2 * 4> pixels{};
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                for (int byte = 0; byte < 4; ++byte) {
                    pixels[static_cast<std::size_t>((y * kWidth + x) * 4 + byte)] =
                        static_cast<std::uint8_t>(c.memory[static_cast<std::size_t>(byte)] + (x % 2) * 2);
                }
            }
        }
        BgraImage half = halveBgra(pixels.data(), kWidth, 2, kWidth * 4);
        arrangeAsBgra(half, c.order);
        ASSERT_EQ(half.widthPx, 5);
        ASSERT_EQ(half.heightPx, 1);
        for (int x = 0; x < 5; ++x) {
            const std::uint8_t* pixel = half.pixels.data() + x * 4;
            EXPECT_EQ(pixel[0], 31) << "blue of pixel " << x;
            EXPECT_EQ(pixel[1], 21) << "green of pixel " << x;
            EXPECT_EQ(pixel[2], 11) << "red of pixel " << x;
            EXPECT_EQ(pixel[3], 41) << "fourth byte of pixel " << x;
        }
    }
}

// The shrink as its contract reads, one cell at a time: the block of source pixels that falls into
// the cell (at least one pixel), and the rounded mean of their weighted luminance.
std::vector<std::uint8_t> referenceGrey(const BgraImage& image, int columns, int rows) {
    std::vector<std::uint8_t> grey;
    for (int cellY = 0; cellY < rows; ++cellY) {
        const int y0 = cellY * image.heightPx / rows;
        const int y1 = std::max((cellY + 1) * image.heightPx / rows, y0 + 1);
        for (int cellX = 0; cellX < columns; ++cellX) {
            const int x0 = cellX * image.widthPx / columns;
            const int x1 = std::max((cellX + 1) * image.widthPx / columns, x0 + 1);
            std::uint64_t weighted = 0;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const std::uint8_t* pixel =
                        image.pixels.data() + (static_cast<std::size_t>(y) * image.widthPx + x) * 4;
                    weighted += pixel[2] * 77U + pixel[1] * 150U + pixel[0] * 29U;
                }
            }
            const std::uint64_t scale = static_cast<std::uint64_t>(x1 - x0) * (y1 - y0) * 256;
            grey.push_back(static_cast<std::uint8_t>((weighted + scale / 2) / scale));
        }
    }
    return grey;
}

// Frames of the sizes monitors give at half size (cells of 2 x 2 pixels, of uneven sizes, of one
// pixel and less, a width that leaves a remainder after the four-pixel blocks), random pixels.
TEST(ImageScaling, BothGreyShrinksTakeTheRoundedMeanOfEachCellsBlock) {
    std::mt19937 random(7);
    for (const auto& [width, height] : {std::pair{960, 540}, std::pair{1280, 720}, std::pair{683, 384},
                                        std::pair{481, 271}, std::pair{300, 200}, std::pair{7, 5}}) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        BgraImage image{width, height,
                        std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
        for (std::uint8_t& byte : image.pixels) {
            byte = static_cast<std::uint8_t>(random() % 256);
        }
        const GreyBitmap grey = shrinkToGrey(image);
        EXPECT_EQ(std::vector<std::uint8_t>(grey.begin(), grey.end()), referenceGrey(image, 32, 32));
        CellGrid cells;
        shrinkToCells(image, cells);
        EXPECT_EQ(cells.grey, referenceGrey(image, CellGrid::kColumns, CellGrid::kRows));
    }
}

// Two grids differ where a cell moved by more than the noise level, whichever way, and the change
// reaches across the columns and rows that hold such cells; a grid never filled differs from a
// filled one everywhere.
TEST(CellGrid, CountsTheCellsThatMovedMoreThanNoiseAndHowFarTheyReach) {
    CellGrid a;
    shrinkToCells(BgraImage{960, 540, std::vector<std::uint8_t>(960 * 540 * 4, 100)}, a);
    CellGrid b = a;
    const auto cell = [&](int column, int row) -> std::uint8_t& {
        return b.grey[static_cast<std::size_t>(row * CellGrid::kColumns + column)];
    };
    const auto expectChange = [&](int cells, int columns, int rows) {
        for (const CellChange change : {changedCells(a, b), changedCells(b, a)}) {
            EXPECT_EQ(change.cells, cells);
            EXPECT_EQ(change.columns, columns);
            EXPECT_EQ(change.rows, rows);
        }
    };
    expectChange(0, 0, 0);
    cell(0, 0) = 100 + CellGrid::kNoiseLevels;  // at the noise level: no change
    expectChange(0, 0, 0);
    cell(1, 0) = 100 - CellGrid::kNoiseLevels - 1;  // darker, past it
    cell(479, 269) = 255;                           // the last cell
    expectChange(2, 2, 2);
    for (int column = 100; column < 130; ++column) {  // a line: 30 columns of 3 rows
        for (int row = 50; row < 53; ++row) {
            cell(column, row) = 0;
        }
    }
    expectChange(92, 32, 5);
    EXPECT_EQ(changedCells(a, b).extent(), 32);
    for (int row = 0; row < 40; ++row) {  // a column of figures: 40 rows of one of the line's columns
        cell(110, row) = 0;
    }
    EXPECT_EQ(changedCells(a, b).extent(), 44);
    const CellChange fromNothing = changedCells(a, CellGrid{});
    EXPECT_EQ(fromNothing.cells, CellGrid::kColumns * CellGrid::kRows);
    EXPECT_EQ(fromNothing.extent(), CellGrid::kColumns);
    EXPECT_EQ(changedCells(CellGrid{}, CellGrid{}).cells, 0);
}

}  // namespace
}  // namespace orvalen::capture
