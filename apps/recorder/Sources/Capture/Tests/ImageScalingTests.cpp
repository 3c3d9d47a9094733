// ImageScalingTests.cpp: every byte order a compositor hands out ends as blue, green, red.
#include <Capture/ImageScaling.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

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

}  // namespace
}  // namespace orvalen::capture
