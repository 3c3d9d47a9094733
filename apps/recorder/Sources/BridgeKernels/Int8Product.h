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
// bfloat16 roundings mlx's dequantize applies to each weight, which this product skips. Every code
// path below computes the same integers and combines them in the same float operations (fused
// multiply-adds in group order), so their results are bitwise equal.
//
// Layout (pack()): sixteen weight rows side by side, so that one 512-bit register holds the same
// 32-bit word (eight 4-bit values) of sixteen rows, and a 256-bit one that word of the first or the
// last eight. A word's low nibbles are its values 0, 2, 4, 6 and its high nibbles 1, 3, 5, 7; the
// rounded activations are stored in that order (quantizeRows()), so that masking the low or the high
// nibbles gives each row's four values that multiply four consecutive stored activations.
//
// How, on each path (KernelPaths.h; every path computes the same integers):
//   avx2         vpmaddubsw (unsigned weights, signed activations) on eight weight rows, summed in
//                16 bits over an activation group's four words (at most 8 · 2 · 15 · 127 = 30,480)
//                and then widened: tiles of up to four stored rows.
//   avx-vnni     vpdpbusd on eight weight rows, four products summed straight into 32 bits: the
//                same tiles with half the instructions.
//   avx512-vnni  vpdpbusd on all sixteen rows, the activations broadcast from memory: tiles of up
//                to eight stored rows.
// Tasks of 64 stored rows by 64 weight rows go to the shared compute threads (Kernels/ThreadCount.h),
// so that a task's activations and weights stay in the core's L2 cache while its tiles pass over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvalen::bridge_kernels {

constexpr int kPackedRows = 16;       // weight rows side by side in a packed matrix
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
    // [blocks][inner / 8][16]: word w of weight rows 16b … 16b + 15, blocks = ⌈features / 16⌉.
    std::vector<std::uint32_t> words;
    // [blocks][groups][16]: bfloat16 bits of the scales and biases of those rows' groups.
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

// out [count, inner] = the weight rows `rows` [count] (each in [0, features); the caller checks) as
// mlx's dequantize gives them in bfloat16 from the bfloat16 scales and biases: s · q rounded to
// bfloat16, plus b, rounded again; widened to float32. (The embedding's lookup: the 4-bit embedding is
// kept only packed.) Rows are dealt out to the shared compute threads.
void dequantizeRows(const PackedMatrix& weights, const int* rows, int count, float* out);

// out[r][f] = Σ_k x[r][k] · w(f, k) as the file comment says, for the rows x holds and every feature
// of `weights`, on the path the int8 product takes (KernelPaths.h); rows of out are outStride floats
// apart. x must have the weights' inner length and parts.
void multiplyInt8(const QuantizedRows& x, const PackedMatrix& weights, float* out, std::size_t outStride);

// One of several products that multiplyInt8 computes in one job.
struct Int8Product {
    const QuantizedRows& x;
    const PackedMatrix& weights;
    float* out;
    std::size_t outStride;
};

// Each product as multiplyInt8 computes it, their tasks dealt out together: the products of one
// layer's input (its queries, keys and values, say) keep every thread busy where a small one alone
// would leave most of them waiting.
void multiplyInt8(std::span<const Int8Product> products);

}  // namespace orvalen::bridge_kernels
