// PHashTests.cpp: the perceptual hash against a plain double-precision evaluation of its formula,
// plus the shrinks that feed it. Random images are kept only when no block coefficient lies near
// the median, so float rounding in the hash cannot flip a bit and any difference is a real fault.
#include <Capture/PHash.h>

#include <Capture/ImageScaling.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace orvalen::capture {
namespace {

enum class Scaling { unnormalised, orthonormal };

struct Reference {
    std::uint64_t hash = 0;
    double margin = 0;  // smallest |coefficient - median| relative to the largest coefficient
};

// The formula as written: 2-D DCT-II of the 32 x 32 values, 8 x 8 low block, strict median rule.
// The orthonormal variant scales frequency 0 by 1/sqrt(2) relative to the others.
Reference referenceHash(const GreyBitmap& grey, Scaling scaling) {
    const auto factor = [scaling](int k) {
        return (scaling == Scaling::orthonormal && k == 0) ? 1.0 / std::numbers::sqrt2 : 1.0;
    };
    std::array<double, 64> block{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int r = 0; r < 32; ++r) {
                for (int n = 0; n < 32; ++n) {
                    sum += grey[static_cast<std::size_t>(r * 32 + n)] *
                           std::cos(std::numbers::pi * u * (2 * n + 1) / 64.0) *
                           std::cos(std::numbers::pi * v * (2 * r + 1) / 64.0);
                }
            }
            block[static_cast<std::size_t>(v * 8 + u)] = sum * factor(u) * factor(v);
        }
    }
    std::array<double, 64> sorted = block;
    std::sort(sorted.begin(), sorted.end());
    const double median = (sorted[31] + sorted[32]) * 0.5;
    Reference reference;
    double largest = 0;
    double closest = INFINITY;
    for (std::size_t j = 0; j < 64; ++j) {
        if (block[j] > median) {
            reference.hash |= std::uint64_t{1} << j;
        }
        largest = std::max(largest, std::abs(block[j]));
        closest = std::min(closest, std::abs(block[j] - median));
    }
    reference.margin = closest / largest;
    return reference;
}

GreyBitmap randomGrey(std::uint32_t seed) {
    std::mt19937 random(seed);
    GreyBitmap grey{};
    for (auto& value : grey) {
        value = static_cast<std::uint8_t>(random() % 256);
    }
    return grey;
}

// A 32 x 32 BGRA image with R = G = B = grey: the luminance weights add up to one, so it shrinks to
// exactly this grey bitmap.
BgraImage asBgra(const GreyBitmap& grey) {
    BgraImage image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
    for (std::size_t i = 0; i < grey.size(); ++i) {
        std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(i * 4), 3, grey[i]);
    }
    return image;
}

BgraImage uniform(int widthPx, int heightPx, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    BgraImage image{widthPx, heightPx, {}};
    for (int i = 0; i < widthPx * heightPx; ++i) {
        image.pixels.insert(image.pixels.end(), {blue, green, red, 255});
    }
    return image;
}

constexpr double kSafeMargin = 1e-4;  // float32 sums of 1024 terms stay far below this

TEST(PHash, MatchesTheFormulaOnRandomImages) {
    const PHash hasher;
    int checked = 0;
    for (std::uint32_t seed = 1; checked < 40; ++seed) {
        const GreyBitmap grey = randomGrey(seed);
        const Reference expected = referenceHash(grey, Scaling::unnormalised);
        if (expected.margin < kSafeMargin) {
            continue;
        }
        SCOPED_TRACE(seed);
        EXPECT_EQ(hasher.compute(grey), expected.hash);
        EXPECT_EQ(hasher.compute(asBgra(grey)), expected.hash);
        ++checked;
        ASSERT_LT(seed, 400U) << "too few random images clear of the median";
    }
}

TEST(PHash, UsesTheUnnormalisedTransformNotTheOrthonormalOne) {
    // An image on which scaling frequency 0 differently moves a coefficient across the median.
    const PHash hasher;
    bool found = false;
    for (std::uint32_t seed = 1000; seed < 1200 && !found; ++seed) {
        const GreyBitmap grey = randomGrey(seed);
        const Reference plain = referenceHash(grey, Scaling::unnormalised);
        const Reference orthonormal = referenceHash(grey, Scaling::orthonormal);
        if (plain.margin < kSafeMargin || orthonormal.margin < kSafeMargin ||
            plain.hash == orthonormal.hash) {
            continue;
        }
        found = true;
        SCOPED_TRACE(seed);
        EXPECT_EQ(hasher.compute(grey), plain.hash);
        EXPECT_NE(hasher.compute(grey), orthonormal.hash);
    }
    EXPECT_TRUE(found);
}

TEST(PHash, BlackIsZeroUniformColourSetsTheDcBitEqualImagesAgree) {
    const PHash hasher;
    EXPECT_EQ(hasher.compute(uniform(64, 48, 0, 0, 0)), 0U);
    EXPECT_EQ(hasher.compute(BgraImage{}), 0U);
    for (const BgraImage& image :
         {uniform(40, 30, 200, 10, 90), uniform(7, 5, 1, 1, 1), uniform(33, 33, 255, 255, 255)}) {
        EXPECT_EQ(hasher.compute(image) & 1U, 1U);
    }
    const GreyBitmap grey = randomGrey(7);
    EXPECT_EQ(hammingDistance(hasher.compute(grey), PHash().compute(grey)), 0);
}

// The offsets behind each bit, and the comparison capture makes: a random image is detailed (every
// coefficient far from the median) and compares bit for bit; a nearly flat one (a solid grey with two
// small marks far apart in the top row, as a date and a clock on a bare desktop) loses its hash to rounding
// noise when one mark changes by a grey level, and the comparison ignores it; a window drawn over the
// flat grey, and the grey turned into two colours side by side (few of whose bits mean anything),
// count in full.
TEST(PHash, OffsetsTellNearlyFlatImagesWhoseNoiseIsNoChange) {
    const PHash hasher;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        const GreyBitmap first = randomGrey(seed);
        const GreyBitmap second = randomGrey(seed + 100);
        const FrameHash a = hasher.computeFrameHash(first);
        const FrameHash b = hasher.computeFrameHash(second);
        EXPECT_EQ(a.bits, hasher.compute(first));
        for (std::size_t bit = 0; bit < 64; ++bit) {
            EXPECT_EQ(a.offsets[bit] > 0, ((a.bits >> bit) & 1U) != 0) << bit;
        }
        EXPECT_FALSE(a.isNearlyFlat());
        EXPECT_EQ(changeDistance(a, b), hammingDistance(a.bits, b.bits));
    }

    GreyBitmap flat{};
    flat.fill(100);
    const FrameHash solid = hasher.computeFrameHash(flat);
    EXPECT_TRUE(solid.isNearlyFlat());
    EXPECT_EQ(solid.noisyBits(), 63) << "all but the mean's own coefficient";

    GreyBitmap marks = flat;
    marks[3] = 120;
    marks[28] = 120;
    GreyBitmap changedMark = marks;
    changedMark[28] = 121;
    const FrameHash before = hasher.computeFrameHash(marks);
    const FrameHash after = hasher.computeFrameHash(changedMark);
    ASSERT_TRUE(before.isNearlyFlat());
    EXPECT_GT(hammingDistance(before.bits, after.bits), 4) << "the noise this comparison is for";
    EXPECT_EQ(changeDistance(before, after), 0);
    EXPECT_EQ(changeDistance(before, after), changeDistance(after, before));

    GreyBitmap window = marks;
    for (int row = 8; row < 20; ++row) {
        std::fill_n(window.begin() + row * 32 + 6, 14, std::uint8_t{220});
    }
    const FrameHash opened = hasher.computeFrameHash(window);
    EXPECT_GT(changeDistance(before, opened), 4);
    EXPECT_EQ(changeDistance(before, opened), hammingDistance(before.bits, opened.bits));

    GreyBitmap halves = flat;
    for (int row = 0; row < 32; ++row) {
        std::fill_n(halves.begin() + row * 32 + 16, 16, std::uint8_t{220});
    }
    const FrameHash twoColours = hasher.computeFrameHash(halves);
    ASSERT_TRUE(twoColours.isNearlyFlat());
    EXPECT_GT(changeDistance(solid, twoColours), 4);
    EXPECT_EQ(changeDistance(solid, twoColours), hammingDistance(solid.bits, twoColours.bits));
}

TEST(PHash, HashTextAndDistance) {
    EXPECT_EQ(hashText(0x00ff00ff00ff00ffULL), "ff00ff00ff00ff");
    EXPECT_EQ(hashText(0), "0");
    EXPECT_EQ(hashText(0xFFFFFFFFFFFFFFFFULL), "ffffffffffffffff");
    EXPECT_EQ(hashText(0xABC), "abc");
    EXPECT_EQ(hammingDistance(0, 0xFFFFFFFFFFFFFFFFULL), 64);
    EXPECT_EQ(hammingDistance(0b1011, 0b0010), 2);
}

TEST(ImageScaling, ShrinkStretchesAndAveragesWholeAreas) {
    // 64 x 16: left half black, right half white. Stretched, not cropped: the left 16 grey columns
    // are black and the right 16 white on every row.
    BgraImage halves = uniform(64, 16, 0, 0, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 32; x < 64; ++x) {
            std::fill_n(halves.pixels.begin() + (y * 64 + x) * 4, 3, std::uint8_t{255});
        }
    }
    const GreyBitmap grey = shrinkToGrey(halves);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            ASSERT_EQ(grey[static_cast<std::size_t>(y * 32 + x)], x < 16 ? 0 : 255) << x << "," << y;
        }
    }
    // Pure colours through the luminance weights, and a fine checkerboard averaged to mid-grey.
    EXPECT_EQ(shrinkToGrey(uniform(96, 64, 0, 0, 255))[0], 77);
    EXPECT_EQ(shrinkToGrey(uniform(96, 64, 0, 255, 0))[500], 149);
    EXPECT_EQ(shrinkToGrey(uniform(96, 64, 255, 0, 0))[1023], 29);
    BgraImage checker = uniform(64, 64, 0, 0, 0);
    for (int i = 0; i < 64 * 64; ++i) {
        if (((i % 64) + (i / 64)) % 2 == 0) {
            std::fill_n(checker.pixels.begin() + i * 4, 3, std::uint8_t{200});
        }
    }
    const GreyBitmap greyChecker = shrinkToGrey(checker);
    EXPECT_TRUE(std::all_of(greyChecker.begin(), greyChecker.end(), [](std::uint8_t v) { return v == 100; }));
}

TEST(ImageScaling, HalveAveragesTwoByTwoBlocksAndDropsAnOddEdge) {
    // 5 x 3 with a padded stride: the output is 2 x 1; column 4 and row 2 are dropped.
    const std::size_t stride = 5 * 4 + 12;
    std::vector<std::uint8_t> pixels(stride * 3, 0);
    const auto set = [&](int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        std::uint8_t* pixel =
            pixels.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
        pixel[0] = b;
        pixel[1] = g;
        pixel[2] = r;
    };
    set(0, 0, 10, 0, 255);
    set(1, 0, 20, 0, 255);
    set(0, 1, 30, 0, 255);
    set(1, 1, 41, 3, 255);
    set(2, 0, 255, 255, 255);
    set(4, 0, 99, 99, 99);
    set(0, 2, 99, 99, 99);
    const BgraImage half = halveBgra(pixels.data(), 5, 3, stride);
    ASSERT_EQ(half.widthPx, 2);
    ASSERT_EQ(half.heightPx, 1);
    ASSERT_EQ(half.pixels.size(), 8U);
    EXPECT_EQ(half.pixels[0], 25);  // (10 + 20 + 30 + 41) / 4 = 25.25
    EXPECT_EQ(half.pixels[1], 1);   // 3 / 4 rounds to 1
    EXPECT_EQ(half.pixels[2], 255);
    EXPECT_EQ(half.pixels[4], 64);  // 255 / 4 = 63.75
    EXPECT_EQ(halveBgra(pixels.data(), 1, 1, stride).pixels.size(), 0U);
}

TEST(ImageScaling, HalveMatchesTheTwoByTwoMeanOnEveryPixel) {
    // Wide enough for the four-pixel blocks and a remainder, with a padded stride.
    const int width = 37;
    const int height = 9;
    const std::size_t stride = width * 4 + 4;
    std::mt19937 random(99);
    std::vector<std::uint8_t> pixels(stride * height);
    for (auto& byte : pixels) {
        byte = static_cast<std::uint8_t>(random() % 256);
    }
    const BgraImage half = halveBgra(pixels.data(), width, height, stride);
    ASSERT_EQ(half.widthPx, 18);
    ASSERT_EQ(half.heightPx, 4);
    for (int y = 0; y < half.heightPx; ++y) {
        for (int x = 0; x < half.widthPx; ++x) {
            for (int c = 0; c < 4; ++c) {
                const auto at = [&](int sx, int sy) {
                    return pixels[static_cast<std::size_t>(sy) * stride + sx * 4 + c];
                };
                const int sum =
                    at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
                ASSERT_EQ(half.pixels[(static_cast<std::size_t>(y) * half.widthPx + x) * 4 + c],
                          (sum + 2) / 4)
                    << x << "," << y << " channel " << c;
            }
        }
    }
}

}  // namespace
}  // namespace orvalen::capture
