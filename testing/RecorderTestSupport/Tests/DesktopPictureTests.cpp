// DesktopPictureTests.cpp: the pixels a test desktop is made of, which the capture tests' decisions
// rest on: a filled rectangle covers exactly its pixels (clipped to the picture), and the half-size
// frame is BGRX with each pixel the mean of its 2 x 2 block.
#include <RecorderTestSupport/DesktopPicture.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace orvalen::testing {
namespace {

Colour pixelAt(const RgbPixels& pixels, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.widthPx) +
                            static_cast<std::size_t>(x)) *
                           3;
    return {pixels.rgb[at], pixels.rgb[at + 1], pixels.rgb[at + 2]};
}

TEST(DesktopPicture, AFillCoversItsRectangleClippedToThePictureAndNothingElse) {
    constexpr Colour kGrey{0x40, 0x41, 0x42};
    constexpr Colour kRed{0xff, 0x10, 0x00};
    constexpr Colour kGreen{0x00, 0xc0, 0x20};
    DesktopPicture picture(7, 5, kGrey);
    picture.fill(-3, 1, 2, 3, kRed);     // cut at the left edge: columns 0-1, rows 1-2
    picture.fill(5, 4, 20, 20, kGreen);  // cut at the right and bottom: columns 5-6, row 4
    picture.fill(3, 0, 3, 5, kRed);      // empty: no column
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            const Colour expected = (x < 2 && y >= 1 && y < 3) ? kRed : (x >= 5 && y == 4) ? kGreen : kGrey;
            EXPECT_EQ(pixelAt(picture.pixels(), x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST(DesktopPicture, TheHalvedFrameIsBlueGreenRedXOfEachBlocksMean) {
    DesktopPicture picture(4, 2, {10, 20, 30});
    picture.fill(2, 0, 4, 2, {200, 100, 50});
    picture.fill(3, 1, 4, 2, {204, 104, 54});  // one pixel of the right block 4 brighter
    const capture::BgraImage half = picture.halvedFrame();
    ASSERT_EQ(half.widthPx, 2);
    ASSERT_EQ(half.heightPx, 1);
    EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{30, 20, 10, 0xff, 51, 101, 201, 0xff}));
}

}  // namespace
}  // namespace orvalen::testing
