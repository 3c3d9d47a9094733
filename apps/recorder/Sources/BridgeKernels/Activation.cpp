#include "Activation.h"

#include <Kernels/InstructionSet.h>
#include <Kernels/ThreadCount.h>
#include <Kernels/VectorMath.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace orvalen::bridge_kernels {

namespace {

constexpr std::size_t kBlockElements = 1 << 16;  // 256 KiB a block: a few hundred per layer to share out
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

}  // namespace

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
