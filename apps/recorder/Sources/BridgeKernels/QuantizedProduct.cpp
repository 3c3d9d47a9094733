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

// The 16 weights a group's 4-bit values stand for: q = 0 … 7 in low, 8 … 15 in high.
__attribute__((target("avx2,fma"))) inline void groupWeights(std::uint16_t scaleBits, std::uint16_t biasBits,
                                                              __m256& low, __m256& high) {
    const __m256 scale = _mm256_set1_ps(fromBfloat16(scaleBits));
    const __m256 bias = _mm256_set1_ps(fromBfloat16(biasBits));
    const __m256 lowValues = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 highValues = _mm256_setr_ps(8, 9, 10, 11, 12, 13, 14, 15);
    low = roundToBfloat16x8(_mm256_add_ps(roundToBfloat16x8(_mm256_mul_ps(scale, lowValues)), bias));
    high = roundToBfloat16x8(_mm256_add_ps(roundToBfloat16x8(_mm256_mul_ps(scale, highValues)), bias));
}

// The eight weights of one packed word, picked from its group's 16: lane i holds the word shifted
// right by 4i, whose low three bits pick within a half and whose bit 3, moved to the sign, the half.
__attribute__((target("avx2,fma"))) inline __m256 wordWeights(std::uint32_t word, __m256 low, __m256 high) {
    const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    const __m256i values = _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(word)), shifts);
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, values), _mm256_permutevar8x32_ps(high, values),
                            _mm256_castsi256_ps(_mm256_slli_epi32(values, 28)));
}

// Walks weight row `feature` word by word, handing `consumer.take(at, weights)` the eight float32
// weights of packed word `at`.
template <typename Consumer>
__attribute__((target("avx2,fma"))) inline void walkRowAvx2(const QuantizedMatrix& w, int feature, Consumer& consumer) {
    const int groups = w.inner / w.groupSize;
    const int wordsPerGroup = w.groupSize / kValuesPerWord;
    const std::size_t row = static_cast<std::size_t>(feature);
    const std::uint32_t* words = w.packed + row * (w.inner / kValuesPerWord);
    for (int group = 0; group < groups; ++group) {
        __m256 low;
        __m256 high;
        groupWeights(w.scales[row * groups + group], w.biases[row * groups + group], low, high);
        for (int word = 0; word < wordsPerGroup; ++word) {
            const int at = group * wordsPerGroup + word;
            consumer.take(at, wordWeights(words[at], low, high));
        }
    }
}

struct StoredWeights {
    float* row;
    __attribute__((target("avx2,fma"))) void take(int at, __m256 weights) {
        _mm256_storeu_ps(row + static_cast<std::size_t>(at) * kValuesPerWord, weights);
    }
};

// Σ weights · x over a row, in two sums (alternate words) so that the additions need not wait for
// each other.
struct DotProduct {
    const float* x;
    __m256 even{};
    __m256 odd{};
    __attribute__((target("avx2,fma"))) void take(int at, __m256 weights) {
        const __m256 inputs = _mm256_loadu_ps(x + static_cast<std::size_t>(at) * kValuesPerWord);
        if (at % 2 == 0) {
            even = _mm256_fmadd_ps(weights, inputs, even);
        } else {
            odd = _mm256_fmadd_ps(weights, inputs, odd);
        }
    }
};

// Weight rows [first, last) as float32.
__attribute__((target("avx2,fma"))) void dequantizeAvx2(const QuantizedMatrix& w, int first, int last, float* out) {
    for (int feature = first; feature < last; ++feature) {
        StoredWeights stored{out + static_cast<std::size_t>(feature) * w.inner};
        walkRowAvx2(w, feature, stored);
    }
}

void dequantizePortable(const QuantizedMatrix& w, int first, int last, float* out) {
    const int groups = w.inner / w.groupSize;
    for (int feature = first; feature < last; ++feature) {
        const std::size_t row = static_cast<std::size_t>(feature);
        const std::uint32_t* words = w.packed + row * (w.inner / kValuesPerWord);
        for (int k = 0; k < w.inner; ++k) {
            const int q = static_cast<int>((words[k / kValuesPerWord] >> (4 * (k % kValuesPerWord))) & 0xfU);
            const std::size_t at = row * groups + k / w.groupSize;
            out[row * w.inner + k] = dequantizedWeight(w.scales[at], w.biases[at], q);
        }
    }
}

// The dot products of one row of x with weight rows [first, last).
__attribute__((target("avx2,fma"))) void featuresAvx2(const float* x, const QuantizedMatrix& w, int first, int last,
                                                       float* out) {
    for (int feature = first; feature < last; ++feature) {
        DotProduct product{x};
        walkRowAvx2(w, feature, product);
        out[feature] = gliner2::kernels::sum8(_mm256_add_ps(product.even, product.odd));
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

namespace {

// Features per block when `features` are dealt out to the shared compute threads.
int blockFeatures(int features) {
    const auto dividedRoundingUp = [](int count, int by) { return (count + by - 1) / by; };
    const int threads = gliner2::kernels::threadCount();
    return std::max(kMinBlockFeatures, dividedRoundingUp(features, threads * kBlocksPerThread));
}

}  // namespace

void dequantize(const QuantizedMatrix& weights, float* out) {
    if (!isSupported(weights)) {
        return;
    }
    const bool avx2 = gliner2::kernels::instructionSet() == InstructionSet::avx2;
    const int size = blockFeatures(weights.features);
    gliner2::kernels::parallelFor((weights.features + size - 1) / size, [&](int block) {
        const int first = block * size;
        const int last = std::min(weights.features, first + size);
        if (avx2) {
            dequantizeAvx2(weights, first, last, out);
        } else {
            dequantizePortable(weights, first, last, out);
        }
    });
}

void multiplyQuantized(const float* x, int rows, const QuantizedMatrix& weights, float* out) {
    if (rows <= 0 || !isSupported(weights)) {
        return;
    }
    const bool avx2 = gliner2::kernels::instructionSet() == InstructionSet::avx2;
    const int size = blockFeatures(weights.features);
    const int blocks = (weights.features + size - 1) / size;
    gliner2::kernels::parallelFor(rows * blocks, [&](int task) {
        const int row = task / blocks;
        const int first = (task % blocks) * size;
        const int last = std::min(weights.features, first + size);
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
