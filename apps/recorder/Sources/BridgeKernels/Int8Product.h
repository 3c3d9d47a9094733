// Int8Product.h: out = x · Wᵀ for a weight matrix kept 4-bit as the model ships it (4-bit values
// packed eight to a 32-bit word, the first value in the lowest four bits, with a bfloat16 scale and
// bias for each group of `groupSize` values along a row, as mlx quantizes), with the activations x
// rounded to int8, and the products summed in integers: the weights are never widened.
//
// Numbers: each group of kActivationGroup (32) activations along a row gets its own scale
// d = max |x| / 127 and integer values a = round(x / d) in −127 … 127; each weight is s · q + b, its
// group's bfloat16 scale and bias and its 4-bit value q in 0 … 15. A group's share of a dot product
// is then
//   Σ x · w ≈ Σ d·a · (s·q + b) = (s · d) · Σ a·q + b · (d · Σ a)
// where Σ a·q is exact in 32-bit integers. With two parts, each activation is two int8 values: a as
// above, and the remainder x − d·a rounded the same way with a scale of its own (about d / 254), so
// an activation keeps about 15 bits; the product costs twice the integer work. The result differs
// from the float32 product of the widened weights by the activations' rounding (one part: about
// 0.3 % of a group's largest value, per value; two parts: about 250 times less) and by the two
// bfloat16 roundings mlx's dequantize applies to each weight, which this product skips. Both code
// paths below compute the same integers and combine them in the same float operations (fused
// multiply-adds in group order), so their results are bitwise equal.
//
// Layout (pack()): eight weight rows side by side, so that one AVX2 register holds the same 32-bit
// word (eight 4-bit values) of eight rows. A word's low nibbles are its values 0, 2, 4, 6 and its high
// nibbles 1, 3, 5, 7; the rounded activations are stored in that order (quantizeRows()), so that
// masking the low or the high nibbles gives eight rows' four values that multiply four consecutive
// stored activations: one vpmaddubsw (unsigned weights, signed activations) each, summed in 16 bits
// over an activation group's four words (at most 8 · 2 · 15 · 127 = 30,480) and then widened.
//
// How (AVX2): a tile is up to four rows of rounded activations (two rows of two parts) times eight
// weight rows; tasks of 64 rows by 64 weight rows go to the shared compute threads
// (Kernels/ThreadCount.h), so that a task's activations and weights stay in the core's L2 cache while
// its tiles pass over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalen::bridge_kernels {

constexpr int kPackedRows = 8;        // weight rows side by side in a packed matrix
constexpr int kActivationGroup = 32;  // activations that share a scale

// A 4-bit matrix as mlx stores it.
struct QuantizedMatrix {
    const std::uint32_t* packed;  // [features, inner / 8]
    const std::uint16_t* scales;  // [features, inner / groupSize], bfloat16 bits
    const std::uint16_t* biases;  // [features, inner / groupSize], bfloat16 bits
    int features;
    int inner;
    int groupSize;
};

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
    // How many int8 parts the activations of this matrix's products get (1 or 2): the layer's choice
    // of precision (TextModel.h says which layers take two, and why).
    int parts = 1;
};

// Whether pack() takes this matrix: positive sizes, a group size that is a multiple of 32 and divides
// inner.
bool isPackable(const QuantizedMatrix& weights);

// The matrix repacked, its activations in `parts` int8 parts (1 or 2); it must be packable. Rows are
// dealt out to the shared compute threads.
PackedMatrix pack(const QuantizedMatrix& weights, int parts = 1);

// Rows of activations rounded to int8 in groups of kActivationGroup, as multiplyInt8() reads them.
struct QuantizedRows {
    int rows = 0;
    int inner = 0;
    int parts = 1;
    // Row r's part p is stored row r · parts + p.
    std::vector<std::int8_t> values;  // [rows · parts][inner], each eight in the order 0, 2, 4, 6, 1, 3, 5, 7
    std::vector<float> scales;        // [rows · parts][inner / 32]: d
    std::vector<float> sums;          // [rows · parts][inner / 32]: d · Σ a
};

// x [rows, inner] (rows xStride floats apart) rounded into `out` in `parts` parts (1 or 2); its vectors
// grow as needed, so that a caller that keeps it allocates nothing once it has its largest size.
// inner must be a multiple of kActivationGroup.
void quantizeRows(const float* x, std::size_t xStride, int rows, int inner, int parts, QuantizedRows& out);

// out[r][f] = Σ_k x[r][k] · w(f, k) as the file comment says, for the rows x holds and every feature
// of `weights`; rows of out are outStride floats apart. x must have the weights' inner length and
// parts.
void multiplyInt8(const QuantizedRows& x, const PackedMatrix& weights, float* out, std::size_t outStride);

}  // namespace orvalen::bridge_kernels
