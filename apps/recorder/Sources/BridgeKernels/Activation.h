// Activation.h: GELU in its tanh form, out = x/2 · (1 + tanh(√(2/π) · (x + 0.044715 · x³))), as the
// vision tower's feed-forward layers use it: mlx's CPU back end computes the cube with powf and the
// tanh with libm, about 40 ns an element on one thread (31 million elements a layer for five frames).
// Here tanh(u) = 1 − 2 / (1 + e^{2u}) with Kernels/VectorMath.h's exp, eight at a time: within
// 2e-7 of the exact value in absolute terms. Blocks of the array are dealt out to the shared compute
// threads.
#pragma once

#include <cstddef>

namespace orvalen::bridge_kernels {

// out[i] = gelu_tanh(x[i]) for i < count; out may be x.
void geluTanh(const float* x, std::size_t count, float* out);

// log Σ_i e^x[i] (the largest x first taken out, so nothing overflows) over count ≥ 1 values: the
// logits' normaliser of a generated token (248,320 of them), which mlx computes one exp at a time.
// Blocks of the values are dealt out to the shared compute threads; exp from Kernels/VectorMath.h.
float logSumExp(const float* x, std::size_t count);

// x[i] = x[i] · (1 + erf(x[i] / √2)) / 2, the exact GELU (Kernels/VectorMath.h's erf, within 1.5e-7), on
// the calling thread.
void geluExact(float* x, std::size_t count);

}  // namespace orvalen::bridge_kernels
