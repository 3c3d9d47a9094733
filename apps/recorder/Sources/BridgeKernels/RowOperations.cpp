#include "RowOperations.h"

#include <Kernels/InstructionSet.h>
#include <Kernels/VectorMath.h>

#include <immintrin.h>

#include <cmath>

namespace orvalen::bridge_kernels {

namespace {

bool useAvx2() {
    return gliner2::kernels::instructionSet() == gliner2::kernels::InstructionSet::avx2;
}

float sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

__attribute__((target("avx2,fma"))) inline __m256 sigmoid8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    return _mm256_div_ps(one,
                         _mm256_add_ps(one, gliner2::kernels::exp8(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

__attribute__((target("avx2,fma"))) void rmsNormRowAvx2(const float* x, int width, const float* weight,
                                                        float eps, float factor, float* out) {
    const int whole = width / 8 * 8;
    __m256 squares = _mm256_setzero_ps();
    for (int i = 0; i < whole; i += 8) {
        const __m256 value = _mm256_loadu_ps(x + i);
        squares = _mm256_fmadd_ps(value, value, squares);
    }
    float total = gliner2::kernels::sum8(squares);
    for (int i = whole; i < width; ++i) {
        total += x[i] * x[i];
    }
    const float scale = factor / std::sqrt(total / static_cast<float>(width) + eps);
    const __m256 scales = _mm256_set1_ps(scale);
    for (int i = 0; i < whole; i += 8) {
        __m256 value = _mm256_mul_ps(_mm256_loadu_ps(x + i), scales);
        if (weight != nullptr) {
            value = _mm256_mul_ps(value, _mm256_loadu_ps(weight + i));
        }
        _mm256_storeu_ps(out + i, value);
    }
    for (int i = whole; i < width; ++i) {
        out[i] = x[i] * scale * (weight != nullptr ? weight[i] : 1.0f);
    }
}

__attribute__((target("avx2,fma"))) void siluTimesAvx2(const float* gate, const float* x, std::size_t count,
                                                       float* out) {
    const std::size_t whole = count / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        const __m256 g = _mm256_loadu_ps(gate + i);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_mul_ps(g, sigmoid8(g)), _mm256_loadu_ps(x + i)));
    }
    for (std::size_t i = whole; i < count; ++i) {
        out[i] = gate[i] * sigmoid(gate[i]) * x[i];
    }
}

__attribute__((target("avx2,fma"))) void timesSigmoidAvx2(const float* x, const float* gate,
                                                          std::size_t count, float* out) {
    const std::size_t whole = count / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), sigmoid8(_mm256_loadu_ps(gate + i))));
    }
    for (std::size_t i = whole; i < count; ++i) {
        out[i] = x[i] * sigmoid(gate[i]);
    }
}

__attribute__((target("avx2,fma"))) void addToAvx2(float* target, const float* source, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {  // vectorised by the compiler
        target[i] += source[i];
    }
}

__attribute__((target("avx2,fma"))) void addProductToAvx2(float* target, const float* factor,
                                                          const float* source, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        target[i] += factor[i] * source[i];
    }
}

}  // namespace

void addTo(float* target, const float* source, std::size_t count) {
    if (useAvx2()) {
        return addToAvx2(target, source, count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        target[i] += source[i];
    }
}

void addProductTo(float* target, const float* factor, const float* source, std::size_t count) {
    if (useAvx2()) {
        return addProductToAvx2(target, factor, source, count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        target[i] += factor[i] * source[i];
    }
}

void rmsNormRow(const float* x, int width, const float* weight, float eps, float factor, float* out) {
    if (useAvx2()) {
        return rmsNormRowAvx2(x, width, weight, eps, factor, out);
    }
    float total = 0.0f;
    for (int i = 0; i < width; ++i) {
        total += x[i] * x[i];
    }
    const float scale = factor / std::sqrt(total / static_cast<float>(width) + eps);
    for (int i = 0; i < width; ++i) {
        out[i] = x[i] * scale * (weight != nullptr ? weight[i] : 1.0f);
    }
}

void siluTimes(const float* gate, const float* x, std::size_t count, float* out) {
    if (useAvx2()) {
        return siluTimesAvx2(gate, x, count, out);
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = gate[i] * sigmoid(gate[i]) * x[i];
    }
}

void timesSigmoid(const float* x, const float* gate, std::size_t count, float* out) {
    if (useAvx2()) {
        return timesSigmoidAvx2(x, gate, count, out);
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = x[i] * sigmoid(gate[i]);
    }
}

void rotateHalf(float* x, int rotaryDim, const float* cos, const float* sin) {
    const int half = rotaryDim / 2;
    for (int i = 0; i < half; ++i) {
        const float first = x[i];
        const float second = x[i + half];
        x[i] = first * cos[i] - second * sin[i];
        x[i + half] = second * cos[i + half] + first * sin[i + half];
    }
}

}  // namespace orvalen::bridge_kernels
