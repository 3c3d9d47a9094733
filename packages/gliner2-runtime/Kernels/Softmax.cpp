#include "Softmax.h"

#include <Kernels/VectorMath.h>

#include <algorithm>
#include <cmath>

namespace gliner2::kernels {

namespace {

__attribute__((target("avx2,fma"))) void softmaxAvx2(float* row, int length) {
    const int whole = length / 8 * 8;
    const __m256i tail = firstLanes(length - whole);
    __m256 highest = _mm256_set1_ps(-INFINITY);
    for (int index = 0; index < length; index += 8) {
        const __m256 value = loadPart(row, index, whole, tail);
        highest = _mm256_max_ps(
            highest, index < whole ? value : _mm256_blendv_ps(highest, value, _mm256_castsi256_ps(tail)));
    }
    const __m256 shift = _mm256_set1_ps(max8(highest));
    __m256 total = _mm256_setzero_ps();
    for (int index = 0; index < whole; index += 8) {
        const __m256 value = exp8(_mm256_sub_ps(_mm256_loadu_ps(row + index), shift));
        _mm256_storeu_ps(row + index, value);
        total = _mm256_add_ps(total, value);
    }
    if (whole < length) {
        const __m256 value = _mm256_and_ps(exp8(_mm256_sub_ps(loadPart(row, whole, whole, tail), shift)),
                                           _mm256_castsi256_ps(tail));
        _mm256_maskstore_ps(row + whole, tail, value);
        total = _mm256_add_ps(total, value);
    }
    const __m256 inverse = _mm256_set1_ps(1.0f / sum8(total));
    for (int index = 0; index < whole; index += 8) {
        _mm256_storeu_ps(row + index, _mm256_mul_ps(_mm256_loadu_ps(row + index), inverse));
    }
    if (whole < length) {
        _mm256_maskstore_ps(row + whole, tail, _mm256_mul_ps(loadPart(row, whole, whole, tail), inverse));
    }
}

void softmaxPortable(float* row, int length) {
    const float highest = *std::max_element(row, row + length);
    float total = 0.0f;
    for (int index = 0; index < length; ++index) {
        row[index] = std::exp(row[index] - highest);
        total += row[index];
    }
    for (int index = 0; index < length; ++index) {
        row[index] /= total;
    }
}

}  // namespace

void softmaxInPlace(float* row, int length, bool avx2) {
    if (avx2) {
        softmaxAvx2(row, length);
    } else {
        softmaxPortable(row, length);
    }
}

}  // namespace gliner2::kernels
