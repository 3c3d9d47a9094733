// PHash.h: the 64-bit perceptual hash of a captured frame. Frames that look alike get hashes that
// differ in few bits; capture compares them by Hamming distance to drop unchanged frames and to
// measure churn. One PHash per capture, used on the main actor; compute() keeps no state.
//
// The hash: shrink to a 32 x 32 grey bitmap, take the unnormalised two-dimensional DCT-II in 32-bit
// floats (output k = sum over n of x[n] cos(pi k (2n + 1) / 64), the same factor for every k), keep
// the 8 x 8 block of lowest frequencies, and set bit 8v + u when the coefficient at vertical
// frequency v and horizontal frequency u is strictly greater than the block's median.
#pragma once

#include <Capture/BgraImage.h>

#include <array>
#include <cstdint>
#include <string>

namespace orvalen::capture {

// A frame's hash with how far each of its coefficients lies from the block's median (the sign says
// the bit). A change that moves the grey bitmap by D grey levels in all (summed over its 32 x 32
// cells) moves every coefficient, and the median, by at most D, so it moves each bit's offset by at
// most 2D. A busy screen's offsets are large; on a nearly flat screen (a solid background, a bar)
// most coefficients and the median are close to zero, and most bits are rounding noise: a clock's
// seconds flip them.
struct FrameHash {
    // A change of at most this many grey levels in all (a few pixels) is noise, no change.
    static constexpr float kNoiseLevels = 6.0f;
    // More bits than this that such noise could flip, and noise alone could take two hashes of the
    // same screen past the default threshold of 4: the image is nearly flat.
    static constexpr int kMostNoisyBitsOfADetailedImage = 4;

    std::uint64_t bits = 0;
    std::array<float, 64> offsets{};  // coefficient minus median, bit by bit

    // Bits whose offset noise could reverse.
    int noisyBits() const;
    bool isNearlyFlat() const { return noisyBits() > kMostNoisyBitsOfADetailedImage; }
};

class PHash {
public:
    static constexpr int kInputSize = kGreySide;
    static constexpr int kHashSize = 8;

    PHash();  // prepares the cosine table once

    // The hash of a frame; an empty image is black and hashes to 0.
    std::uint64_t compute(const BgraImage& image) const;
    // The hash of an already shrunk grey bitmap.
    std::uint64_t compute(const GreyBitmap& grey) const;
    // The hash with its offsets.
    FrameHash computeFrameHash(const BgraImage& image) const;
    FrameHash computeFrameHash(const GreyBitmap& grey) const;

private:
    // cosines_[k][n] = cos(pi k (2n + 1) / 64), only for the 8 frequencies the hash keeps: the
    // other outputs of the 32-point transform never reach the 8 x 8 block.
    std::array<std::array<float, kInputSize>, kHashSize> cosines_{};
};

// Number of differing bits, 0 to 64.
int hammingDistance(std::uint64_t a, std::uint64_t b);

// How far two frames are apart, as capture compares them: the number of differing bits, except
// where either frame is nearly flat and noise alone explains the difference (no differing bit's
// offset moved further than a change of a few pixels can move it): then 0. Between two detailed
// images, and for every difference that is more than noise, this is hammingDistance() of the bits.
int changeDistance(const FrameHash& a, const FrameHash& b);

// Lowercase hexadecimal without leading zeros or prefix ("0" for 0): how a frame row stores it.
std::string hashText(std::uint64_t hash);

}  // namespace orvalen::capture
