// RowOperations.h: the element-wise steps of the language model's layers (TextModel.h) on rows of
// float32 values, eight at a time on the AVX2 path (Kernels/InstructionSet.h), with exp from
// Kernels/VectorMath.h. Each runs on the calling thread: the layers deal rows out to the compute
// threads themselves.
#pragma once

#include <Kernels/ThreadCount.h>

#include <algorithm>
#include <cstddef>

namespace orvalen::bridge_kernels {

// body(row) for rows [0, rows), in blocks of rowsPerTask on the shared compute threads; a single
// row on this thread.
template <typename Body>
void forRows(int rows, int rowsPerTask, const Body& body) {
    if (rows == 1) {
        body(0);
        return;
    }
    gliner2::kernels::parallelFor((rows + rowsPerTask - 1) / rowsPerTask, [&](int block) {
        const int end = std::min(rows, (block + 1) * rowsPerTask);
        for (int row = block * rowsPerTask; row < end; ++row) {
            body(row);
        }
    });
}

// out = x / √(mean(x²) + eps) · weight · factor over one row of `width` values (weight nullptr:
// none), mlx's fast rms_norm; out may be x.
void rmsNormRow(const float* x, int width, const float* weight, float eps, float factor, float* out);

// out[i] = silu(gate[i]) · x[i] = gate[i] / (1 + e^−gate[i]) · x[i]; out may be either input.
void siluTimes(const float* gate, const float* x, std::size_t count, float* out);

// out[i] = x[i] · sigmoid(gate[i]); out may be either input.
void timesSigmoid(const float* x, const float* gate, std::size_t count, float* out);

// target[i] += source[i].
void addTo(float* target, const float* source, std::size_t count);

// target[i] += factor[i] · source[i].
void addProductTo(float* target, const float* factor, const float* source, std::size_t count);

// The rotary embedding of one head's first rotaryDim values (rotate-half pairing: value i turns with
// value i + rotaryDim / 2), in place: x = x · cos + rotate_half(x) · sin.
void rotateHalf(float* x, int rotaryDim, const float* cos, const float* sin);

}  // namespace orvalen::bridge_kernels
