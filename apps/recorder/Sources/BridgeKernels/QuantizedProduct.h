// QuantizedProduct.h: out = x · Wᵀ for a few rows of x and a weight matrix kept as the model ships
// it: 4-bit values packed eight to a 32-bit word (the first value in the lowest four bits), with a
// bfloat16 scale and bias for each group of `groupSize` values along a row, as mlx quantizes.
//
// Each weight is dequantized as mlx's own dequantize does it on the CPU, in bfloat16 arithmetic:
// w = bf16(bf16(scale · q) + bias), two roundings to the nearest even bfloat16. So the products see
// exactly the weights of the model widened to float32 (which dequantizes the same way and then
// widens), and only the order of the sums differs from a float32 product's.
//
// Why: generating a token multiplies one row by every weight matrix, which reads each matrix once
// and is bound by memory bandwidth. Kept 4-bit a matrix is an eighth of its float32 size (plus its
// scales and biases, a sixteenth more), so a token reads about a seventh of the bytes.
//
// How (AVX2): per group, the 16 weights its 4-bit values can stand for are computed once into two
// registers; each eight packed values then pick theirs with two permutes and a blend. Rows of out
// are dealt out to the shared compute threads (Kernels/ThreadCount.h) in blocks of features, so no
// two threads read the same weights.
#pragma once

#include <cstdint>

namespace orvalen::bridge_kernels {

struct QuantizedMatrix {
    const std::uint32_t* packed;  // [features, inner / 8]
    const std::uint16_t* scales;  // [features, inner / groupSize], bfloat16 bits
    const std::uint16_t* biases;  // [features, inner / groupSize], bfloat16 bits
    int features;
    int inner;
    int groupSize;  // a multiple of 8 that divides inner
};

// Whether multiplyQuantized() takes this matrix: positive sizes, groupSize a multiple of 8 that
// divides inner.
bool isSupported(const QuantizedMatrix& weights);

// out[r][f] = Σ_k x[r][k] · w(f, k) for r < rows, f < features; x is [rows, inner] and out
// [rows, features], both row-major float32. The weights must be supported (isSupported()).
void multiplyQuantized(const float* x, int rows, const QuantizedMatrix& weights, float* out);

// out = W as float32 [features, inner], each weight as mlx dequantizes it (bitwise mx.dequantize's
// bfloat16 result, widened): the prompt's products multiply many rows by it on OpenBLAS. Rows are
// dealt out to the shared compute threads.
void dequantize(const QuantizedMatrix& weights, float* out);

// One weight as mlx dequantizes it: bf16(bf16(scale · q) + bias), as a float.
float dequantizedWeight(std::uint16_t scale, std::uint16_t bias, int q);

}  // namespace orvalen::bridge_kernels
