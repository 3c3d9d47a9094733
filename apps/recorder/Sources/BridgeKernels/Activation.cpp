#include "Activation.h"

#include <Kernels/InstructionSet.h>
#include <Kernels/ThreadCount.h>
#include <Kernels/VectorMath.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace orvalen::bridge_kernels {

namespace {

constexpr std::size_t kBlockElements = 1 << 15;  // 128 KiB a block: a few hundred per layer to share out
constexpr float kSqrtTwoOverPi = 0.7978845608028654f;
constexpr float kCubeFactor = 0.044715f;

__attribute__((target("avx2,fma"))) void geluTanhAvx2(const float* x, std::size_t count, float* out) {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 sqrtTwoOverPi = _mm256_set1_ps(kSqrtTwoOverPi);
    const __m256 cubeFactor = _mm256_set1_ps(kCubeFactor);
    const std::size_t whole = count / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        const __m256 value = _mm256_loadu_ps(x + i);
        const __m256 cube = _mm256_mul_ps(_mm256_mul_ps(value, value), value);
        const __m256 u = _mm256_mul_ps(sqrtTwoOverPi, _mm256_fmadd_ps(cubeFactor, cube, value));
        const __m256 e = gliner2::kernels::exp8(_mm256_mul_ps(two, u));
        const __m256 tanh = _mm256_sub_ps(one, _mm256_div_ps(two, _mm256_add_ps(one, e)));
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_mul_ps(half, value), _mm256_add_ps(one, tanh)));
    }
    for (std::size_t i = whole; i < count; ++i) {
        const float u = kSqrtTwoOverPi * (x[i] + kCubeFactor * x[i] * x[i] * x[i]);
        out[i] = 0.5f * x[i] * (1.0f + std::tanh(u));
    }
}

void geluTanhPortable(const float* x, std::size_t count, float* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const float u = kSqrtTwoOverPi * (x[i] + kCubeFactor * x[i] * x[i] * x[i]);
        out[i] = 0.5f * x[i] * (1.0f + std::tanh(u));
    }
}

__attribute__((target("avx2,fma"))) void geluExactAvx2(float* x, std::size_t count) {
    const std::size_t whole = count / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        _mm256_storeu_ps(x + i, gliner2::kernels::gelu8(_mm256_loadu_ps(x + i)));
    }
    for (std::size_t i = whole; i < count; ++i) {
        x[i] = gliner2::kernels::geluOne(x[i]);
    }
}

__attribute__((target("avx2,fma"))) float largestAvx2(const float* x, std::size_t count) {
    __m256 largest = _mm256_set1_ps(-INFINITY);
    const std::size_t whole = count / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        largest = _mm256_max_ps(largest, _mm256_loadu_ps(x + i));
    }
    float value = gliner2::kernels::max8(largest);
    for (std::size_t i = whole; i < count; ++i) {
        value = std::max(value, x[i]);
    }
    return value;
}

// Σ e^(x − shift), each 64 values summed in float32 and those sums in double: within a few float32
// roundings of the exact sum.
__attribute__((target("avx2,fma"))) double exponentSumAvx2(const float* x, std::size_t count, float shift) {
    const __m256 shifts = _mm256_set1_ps(shift);
    const std::size_t whole = count / 8 * 8;
    double sum = 0.0;
    for (std::size_t first = 0; first < whole; first += 64) {
        __m256 part = _mm256_setzero_ps();
        for (std::size_t i = first; i < std::min(whole, first + 64); i += 8) {
            part = _mm256_add_ps(part, gliner2::kernels::exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), shifts)));
        }
        sum += gliner2::kernels::sum8(part);
    }
    for (std::size_t i = whole; i < count; ++i) {
        sum += std::exp(x[i] - shift);
    }
    return sum;
}

}  // namespace

float logSumExp(const float* x, std::size_t count) {
    const bool avx2 = gliner2::kernels::instructionSet() == gliner2::kernels::InstructionSet::avx2;
    const std::size_t blocks = (count + kBlockElements - 1) / kBlockElements;
    std::vector<float> largest(blocks);
    std::vector<double> sums(blocks);
    const auto block = [&](std::size_t index) {
        return std::pair{x + index * kBlockElements,
                         std::min(kBlockElements, count - index * kBlockElements)};
    };
    gliner2::kernels::parallelFor(static_cast<int>(blocks), [&](int index) {
        const auto [first, length] = block(static_cast<std::size_t>(index));
        largest[index] = avx2 ? largestAvx2(first, length) : *std::max_element(first, first + length);
    });
    const float shift = *std::max_element(largest.begin(), largest.end());
    if (!std::isfinite(shift)) {
        return shift;  // every value −∞ (or one +∞, or a NaN): nothing to sum
    }
    gliner2::kernels::parallelFor(static_cast<int>(blocks), [&](int index) {
        const auto [first, length] = block(static_cast<std::size_t>(index));
        if (avx2) {
            sums[index] = exponentSumAvx2(first, length, shift);
            return;
        }
        double sum = 0.0;
        for (std::size_t i = 0; i < length; ++i) {
            sum += std::exp(first[i] - shift);
        }
        sums[index] = sum;
    });
    double total = 0.0;
    for (const double sum : sums) {
        total += sum;
    }
    return shift + static_cast<float>(std::log(total));
}

void geluExact(float* x, std::size_t count) {
    if (gliner2::kernels::instructionSet() == gliner2::kernels::InstructionSet::avx2) {
        return geluExactAvx2(x, count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        x[i] = gliner2::kernels::geluOne(x[i]);
    }
}

void geluTanh(const float* x, std::size_t count, float* out) {
    const bool avx2 = gliner2::kernels::instructionSet() == gliner2::kernels::InstructionSet::avx2;
    const std::size_t blocks = (count + kBlockElements - 1) / kBlockElements;
    gliner2::kernels::parallelFor(static_cast<int>(blocks), [&](int block) {
        const std::size_t first = static_cast<std::size_t>(block) * kBlockElements;
        const std::size_t length = std::min(kBlockElements, count - first);
        if (avx2) {
            geluTanhAvx2(x + first, length, out + first);
        } else {
            geluTanhPortable(x + first, length, out + first);
        }
    });
}

}  // namespace orvalen::bridge_kernels
