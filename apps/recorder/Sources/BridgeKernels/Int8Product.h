// Int8Product.h: out = x · Wᵀ for a weight matrix kept 4-bit as the model ships it (QuantizedProduct.h)
// with the activations x rounded to int8, and the products summed in integers: the weights are never
// widened.
//
// Numbers: each group of `groupSize` activations along a row gets its own scale d = max |x| / 127 and
// integer values a = round(x / d) in −127 … 127; each weight is s · q + b, its group's bfloat16 scale
// and bias and its 4-bit value q in 0 … 15. A group's share of a dot product is then
//   Σ x · w ≈ Σ d·a · (s·q + b) = (s · d) · Σ a·q + b · (d · Σ a)
// where Σ a·q is exact in 32-bit integers. The result differs from the float32 product of the
// widened weights by the activations' rounding (a relative error near 0.3 % of a group's largest
// value, per value) and by the two bfloat16 roundings mlx's dequantize applies to each weight, which
// this product skips. Both paths below compute the same integers and combine them in the same float
// operations (a fused multiply-add per group for each term, in group order), so their results are
// bitwise equal.
//
// Layout (pack()): eight weight rows side by side, so that one AVX2 register holds the same 32-bit
// word (eight 4-bit values) of eight rows. A word's low nibbles are its values 0, 2, 4, 6 and its high
// nibbles 1, 3, 5, 7; the rounded activations are stored in that order (quantizeRows()), so that
// masking the low or the high nibbles gives eight rows' four values that multiply four consecutive
// stored activations: one vpmaddubsw (unsigned weights, signed activations) each, summed in 16 bits
// for four words (at most 8 · 2 · 15 · 127 = 30,480) and then widened to 32 bits.
//
// How (AVX2): a tile is up to four rows of x times eight weight rows; tasks of 64 rows by 64 weight
// rows go to the shared compute threads (Kernels/ThreadCount.h), so that a task's activations and
// weights stay in the core's L2 cache while its tiles pass over them.
#pragma once

#include <BridgeKernels/QuantizedProduct.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalen::bridge_kernels {

constexpr int kPackedRows = 8;  // weight rows side by side in a packed matrix

// A 4-bit matrix repacked for multiplyInt8(), its rows ("features") padded with zero weights to a
// multiple of kPackedRows.
struct PackedMatrix {
    int features = 0;
    int inner = 0;
    int groupSize = 0;
    // [blocks][inner / 8][8]: word w of weight rows 8b … 8b + 7, blocks = ⌈features / 8⌉.
    std::vector<std::uint32_t> words;
    // [blocks][groups][8]: bfloat16 bits of the scales and biases of those rows' groups.
    std::vector<std::uint16_t> scales;
    std::vector<std::uint16_t> biases;
};

// Whether pack() takes this matrix: supported as QuantizedProduct.h says, with a group size that is
// a multiple of 32.
bool isPackable(const QuantizedMatrix& weights);

// The matrix repacked; it must be packable. Rows are dealt out to the shared compute threads.
PackedMatrix pack(const QuantizedMatrix& weights);

// Rows of activations rounded to int8 in groups, as multiplyInt8() reads them.
struct QuantizedRows {
    int rows = 0;
    int inner = 0;
    int groupSize = 0;
    std::vector<std::int8_t> values;  // [rows][inner], each group of eight in the order 0, 2, 4, 6, 1, 3, 5, 7
    std::vector<float> scales;        // [rows][groups]: d
    std::vector<float> sums;          // [rows][groups]: d · Σ a
};

// x [rows, inner] (rows xStride floats apart) rounded into `out` (its vectors grow as needed, so that a
// caller that keeps it allocates nothing once it has its largest size). inner must be a multiple of
// groupSize, and groupSize of 8.
void quantizeRows(const float* x, std::size_t xStride, int rows, int inner, int groupSize, QuantizedRows& out);

// out[r][f] = Σ_k x[r][k] · w(f, k) as the file comment says, for the rows x holds and every feature
// of `weights`; rows of out are outStride floats apart. x and weights must have the same inner
// length and group size.
void multiplyInt8(const QuantizedRows& x, const PackedMatrix& weights, float* out, std::size_t outStride);

}  // namespace orvalen::bridge_kernels
