#include "QuantizedProduct.h"

#include <Kernels/InstructionSet.h>
#include <Kernels/ThreadCount.h>
#include <Kernels/VectorMath.h>

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>

namespace orvalen::bridge_kernels {

namespace {

using gliner2::kernels::InstructionSet;

constexpr int kValuesPerWord = 8;
constexpr int kBlocksPerThread = 8;  // feature blocks per thread, so that a slow thread holds no one up
constexpr int kMinBlockFeatures = 16;

float fromBfloat16(std::uint16_t bits) { return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16); }

// The nearest bfloat16 (ties to even) as a float; the model's values are finite.
float roundToBfloat16(float value) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    bits += 0x7fffU + ((bits >> 16) & 1U);
    return std::bit_cast<float>(bits & 0xffff0000U);
}

__attribute__((target("avx2,fma"))) inline __m256 roundToBfloat16x8(__m256 value) {
    const __m256i bits = _mm256_castps_si256(value);
    const __m256i lowestKept = _mm256_and_si256(_mm256_srli_epi32(bits, 16), _mm256_set1_epi32(1));
    const __m256i rounded = _mm256_add_epi32(bits, _mm256_add_epi32(lowestKept, _mm256_set1_epi32(0x7fff)));
    return _mm256_castsi256_ps(_mm256_and_si256(rounded, _mm256_set1_epi32(static_cast<int>(0xffff0000U))));
}

// The dot products of one row of x with weight rows [first, last).
__attribute__((target("avx2,fma"))) void featuresAvx2(const float* x, const QuantizedMatrix& w, int first, int last,
                                                       float* out) {
    const int groups = w.inner / w.groupSize;
    const int wordsPerGroup = w.groupSize / kValuesPerWord;
    const std::size_t wordsPerRow = static_cast<std::size_t>(w.inner / kValuesPerWord);
    const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    const __m256 lowValues = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 highValues = _mm256_setr_ps(8, 9, 10, 11, 12, 13, 14, 15);
    for (int feature = first; feature < last; ++feature) {
        const std::uint32_t* words = w.packed + static_cast<std::size_t>(feature) * wordsPerRow;
        const std::uint16_t* scales = w.scales + static_cast<std::size_t>(feature) * groups;
        const std::uint16_t* biases = w.biases + static_cast<std::size_t>(feature) * groups;
        __m256 even = _mm256_setzero_ps();
        __m256 odd = _mm256_setzero_ps();
        for (int group = 0; group < groups; ++group) {
            const __m256 scale = _mm256_set1_ps(fromBfloat16(scales[group]));
            const __m256 bias = _mm256_set1_ps(fromBfloat16(biases[group]));
            // The weights q = 0 … 7 and 8 … 15 stand for in this group.
            const __m256 low = roundToBfloat16x8(_mm256_add_ps(roundToBfloat16x8(_mm256_mul_ps(scale, lowValues)), bias));
            const __m256 high =
                roundToBfloat16x8(_mm256_add_ps(roundToBfloat16x8(_mm256_mul_ps(scale, highValues)), bias));
            const std::uint32_t* groupWords = words + static_cast<std::size_t>(group) * wordsPerGroup;
            const float* groupX = x + static_cast<std::size_t>(group) * w.groupSize;
            for (int word = 0; word < wordsPerGroup; ++word) {
                // Lane i holds the word shifted right by 4i: its low three bits pick within a half,
                // bit 3, moved to the sign, picks the half.
                const __m256i values = _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(groupWords[word])), shifts);
                const __m256 weights = _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, values),
                                                        _mm256_permutevar8x32_ps(high, values),
                                                        _mm256_castsi256_ps(_mm256_slli_epi32(values, 28)));
                const __m256 inputs = _mm256_loadu_ps(groupX + word * kValuesPerWord);
                if (word % 2 == 0) {
                    even = _mm256_fmadd_ps(weights, inputs, even);
                } else {
                    odd = _mm256_fmadd_ps(weights, inputs, odd);
                }
            }
        }
        out[feature] = gliner2::kernels::sum8(_mm256_add_ps(even, odd));
    }
}

void featuresPortable(const float* x, const QuantizedMatrix& w, int first, int last, float* out) {
    const int groups = w.inner / w.groupSize;
    const std::size_t wordsPerRow = static_cast<std::size_t>(w.inner / kValuesPerWord);
    for (int feature = first; feature < last; ++feature) {
        const std::uint32_t* words = w.packed + static_cast<std::size_t>(feature) * wordsPerRow;
        float sum = 0.0f;
        for (int k = 0; k < w.inner; ++k) {
            const int group = k / w.groupSize;
            const int q = static_cast<int>((words[k / kValuesPerWord] >> (4 * (k % kValuesPerWord))) & 0xfU);
            const std::size_t at = static_cast<std::size_t>(feature) * groups + group;
            sum += dequantizedWeight(w.scales[at], w.biases[at], q) * x[k];
        }
        out[feature] = sum;
    }
}

}  // namespace

float dequantizedWeight(std::uint16_t scale, std::uint16_t bias, int q) {
    return roundToBfloat16(roundToBfloat16(fromBfloat16(scale) * static_cast<float>(q)) + fromBfloat16(bias));
}

bool isSupported(const QuantizedMatrix& weights) {
    return weights.features > 0 && weights.inner > 0 && weights.groupSize > 0 &&
           weights.groupSize % kValuesPerWord == 0 && weights.inner % weights.groupSize == 0;
}

void multiplyQuantized(const float* x, int rows, const QuantizedMatrix& weights, float* out) {
    if (rows <= 0 || !isSupported(weights)) {
        return;
    }
    const bool avx2 = gliner2::kernels::instructionSet() == InstructionSet::avx2;
    const auto dividedRoundingUp = [](int count, int by) { return (count + by - 1) / by; };
    const int threads = gliner2::kernels::threadCount();
    const int blockFeatures = std::max(kMinBlockFeatures, dividedRoundingUp(weights.features, threads * kBlocksPerThread));
    const int blocks = dividedRoundingUp(weights.features, blockFeatures);
    gliner2::kernels::parallelFor(rows * blocks, [&](int task) {
        const int row = task / blocks;
        const int first = (task % blocks) * blockFeatures;
        const int last = std::min(weights.features, first + blockFeatures);
        const float* rowX = x + static_cast<std::size_t>(row) * weights.inner;
        float* rowOut = out + static_cast<std::size_t>(row) * weights.features;
        if (avx2) {
            featuresAvx2(rowX, weights, first, last, rowOut);
        } else {
            featuresPortable(rowX, weights, first, last, rowOut);
        }
    });
}

}  // namespace orvalen::bridge_kernels
