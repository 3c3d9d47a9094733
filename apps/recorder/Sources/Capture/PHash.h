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

class PHash {
public:
    static constexpr int kInputSize = kGreySide;
    static constexpr int kHashSize = 8;

    PHash();  // prepares the cosine table once

    // The hash of a frame; an empty image is black and hashes to 0.
    std::uint64_t compute(const BgraImage& image) const;
    // The hash of an already shrunk grey bitmap.
    std::uint64_t compute(const GreyBitmap& grey) const;

private:
    // cosines_[k][n] = cos(pi k (2n + 1) / 64), only for the 8 frequencies the hash keeps: the
    // other outputs of the 32-point transform never reach the 8 x 8 block.
    std::array<std::array<float, kInputSize>, kHashSize> cosines_{};
};

// Number of differing bits, 0 to 64.
int hammingDistance(std::uint64_t a, std::uint64_t b);

// Lowercase hexadecimal without leading zeros or prefix ("0" for 0): how a frame row stores it.
std::string hashText(std::uint64_t hash);

}  // namespace orvalen::capture
