#include "RowNorm.h"

#include <Kernels/InstructionSet.h>
#include <Kernels/ThreadCount.h>
#include <Kernels/VectorMath.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace gliner2::kernels {

namespace {

constexpr int kRowsPerTask = 8;

__attribute__((target("avx2,fma"))) void normaliseRowAvx2(const float* x, const float* residual, int width,
                                                          const RowNormParameters& parameters, float* out) {
    const int whole = width / 8 * 8;
    const __m256i tail = firstLanes(width - whole);
    // The sum goes to out first; masked-off lanes load as 0 and add nothing.
    __m256 total = _mm256_setzero_ps();
    for (int index = 0; index < width; index += 8) {
        __m256 value = loadPart(x, index, whole, tail);
        if (residual != nullptr) {
            value = _mm256_add_ps(value, loadPart(residual, index, whole, tail));
        }
        storePart(out, index, whole, tail, value);
        total = _mm256_add_ps(total, value);
    }
    const __m256 mean = _mm256_set1_ps(sum8(total) / static_cast<float>(width));
    __m256 squares = _mm256_setzero_ps();
    for (int index = 0; index < width; index += 8) {
        const __m256 distance = _mm256_sub_ps(loadPart(out, index, whole, tail), mean);
        const __m256 kept = index < whole ? distance : _mm256_and_ps(distance, _mm256_castsi256_ps(tail));
        squares = _mm256_fmadd_ps(kept, kept, squares);
    }
    const float variance = sum8(squares) / static_cast<float>(width);
    const __m256 inverse = _mm256_set1_ps(1.0f / std::sqrt(variance + parameters.eps));
    for (int index = 0; index < width; index += 8) {
        const __m256 normalised =
            _mm256_mul_ps(_mm256_sub_ps(loadPart(out, index, whole, tail), mean), inverse);
        storePart(out, index, whole, tail,
                  _mm256_fmadd_ps(normalised, loadPart(parameters.scale, index, whole, tail),
                                  loadPart(parameters.shift, index, whole, tail)));
    }
}

// Sums in double: without lanes to spread them over, float sums of a wide row drift.
void normaliseRowPortable(const float* x, const float* residual, int width,
                          const RowNormParameters& parameters, float* out) {
    double total = 0.0;
    for (int index = 0; index < width; ++index) {
        out[index] = x[index] + (residual != nullptr ? residual[index] : 0.0f);
        total += out[index];
    }
    const float mean = static_cast<float>(total / width);
    double squares = 0.0;
    for (int index = 0; index < width; ++index) {
        squares += static_cast<double>(out[index] - mean) * (out[index] - mean);
    }
    const float inverse = static_cast<float>(1.0 / std::sqrt(squares / width + parameters.eps));
    for (int index = 0; index < width; ++index) {
        out[index] = (out[index] - mean) * inverse * parameters.scale[index] + parameters.shift[index];
    }
}

}  // namespace

void normaliseRows(const float* x, const float* residual, int rows, int width,
                   const RowNormParameters& parameters, float* out) {
    if (rows <= 0 || width <= 0) {
        return;
    }
    const bool avx2 = instructionSet() == InstructionSet::avx2;
    parallelFor((rows + kRowsPerTask - 1) / kRowsPerTask, [&](int task) {
        const int end = std::min(rows, (task + 1) * kRowsPerTask);
        for (int row = task * kRowsPerTask; row < end; ++row) {
            const std::size_t offset = static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
            const float* rowResidual = residual != nullptr ? residual + offset : nullptr;
            if (avx2) {
                normaliseRowAvx2(x + offset, rowResidual, width, parameters, out + offset);
            } else {
                normaliseRowPortable(x + offset, rowResidual, width, parameters, out + offset);
            }
        }
    });
}

}  // namespace gliner2::kernels
