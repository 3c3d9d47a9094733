// PHash.cpp: a separable DCT-II on a precomputed cosine table, limited to the 8 lowest frequencies
// of each pass; 8 x 32 x 32 + 8 x 8 x 32 multiply-adds per frame.
#include <Capture/PHash.h>

#include <Capture/ImageScaling.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <numbers>

namespace orvalen::capture {

PHash::PHash() {
    for (int k = 0; k < kHashSize; ++k) {
        for (int n = 0; n < kInputSize; ++n) {
            const double angle = std::numbers::pi * k * (2 * n + 1) / (2.0 * kInputSize);
            cosines_[k][n] = static_cast<float>(std::cos(angle));
        }
    }
}

std::uint64_t PHash::compute(const BgraImage& image) const {
    return compute(shrinkToGrey(image));
}

std::uint64_t PHash::compute(const GreyBitmap& grey) const {
    return computeFrameHash(grey).bits;
}

FrameHash PHash::computeFrameHash(const BgraImage& image) const {
    return computeFrameHash(shrinkToGrey(image));
}

FrameHash PHash::computeFrameHash(const GreyBitmap& grey) const {
    // Row pass: rowTransform[r][u] = DCT of row r at horizontal frequency u.
    std::array<std::array<float, kHashSize>, kInputSize> rowTransform{};
    for (int r = 0; r < kInputSize; ++r) {
        std::array<float, kInputSize> row{};
        for (int n = 0; n < kInputSize; ++n) {
            row[n] = static_cast<float>(grey[static_cast<std::size_t>(r * kInputSize + n)]);
        }
        for (int u = 0; u < kHashSize; ++u) {
            float sum = 0.0f;
            for (int n = 0; n < kInputSize; ++n) {
                sum += row[n] * cosines_[u][n];
            }
            rowTransform[r][u] = sum;
        }
    }
    // Column pass over the kept columns: block[8v + u] = DCT of column u at vertical frequency v.
    std::array<float, kHashSize * kHashSize> block{};
    for (int v = 0; v < kHashSize; ++v) {
        for (int u = 0; u < kHashSize; ++u) {
            float sum = 0.0f;
            for (int n = 0; n < kInputSize; ++n) {
                sum += rowTransform[n][u] * cosines_[v][n];
            }
            block[static_cast<std::size_t>(v * kHashSize + u)] = sum;
        }
    }
    std::array<float, kHashSize* kHashSize> sorted = block;
    std::sort(sorted.begin(), sorted.end());
    const float median = (sorted[31] + sorted[32]) * 0.5f;
    FrameHash hash;
    for (std::size_t bit = 0; bit < block.size(); ++bit) {
        if (block[bit] > median) {
            hash.bits |= std::uint64_t{1} << bit;
        }
        hash.offsets[bit] = block[bit] - median;
    }
    return hash;
}

int FrameHash::noisyBits() const {
    return static_cast<int>(std::count_if(offsets.begin(), offsets.end(),
                                          [](float offset) { return std::abs(offset) <= 2 * kNoiseLevels; }));
}

int hammingDistance(std::uint64_t a, std::uint64_t b) {
    return std::popcount(a ^ b);
}

int changeDistance(const FrameHash& a, const FrameHash& b) {
    const std::uint64_t differing = a.bits ^ b.bits;
    const int distance = std::popcount(differing);
    if (!a.isNearlyFlat() && !b.isNearlyFlat()) {
        return distance;
    }
    for (std::size_t bit = 0; bit < a.offsets.size(); ++bit) {
        // A differing bit's offsets have opposite signs: it moved by the sum of their sizes.
        if (((differing >> bit) & 1U) != 0 &&
            std::abs(a.offsets[bit]) + std::abs(b.offsets[bit]) > 2 * FrameHash::kNoiseLevels) {
            return distance;  // moved further than noise can: a change, counted as it always was
        }
    }
    return 0;  // noise alone explains every differing bit
}

std::string hashText(std::uint64_t hash) {
    char digits[16];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), hash, 16);
    return std::string(digits, result.ptr);
}

}  // namespace orvalen::capture
