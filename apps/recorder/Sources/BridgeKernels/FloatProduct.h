// FloatProduct.h: out = x · Wᵀ + b in float32 for the vision tower's linear layers (VisionTower.h),
// with W repacked once, when the tower is made, into panels of sixteen of its rows ("features") laid
// out inner index first. The inner dimension is taken 256 at a time, so that a panel's share stays in
// L1 while the rows of x pass by; tasks of 96 rows by sixteen panels go to the shared compute threads
// (Kernels/ThreadCount.h).
//
// Numbers: the panels hold each weight as bfloat16 when every weight of the matrix is one exactly
// (the shipped tower's are: the bridge widened them from bfloat16), else as float32. A bfloat16 weight
// is widened in the tile by a shift or a mask, exactly, so both hold the same values and the results
// do not depend on the choice; it halves the panels' memory. On the portable, avx2 and avx512 paths
// (KernelPaths.h) the sums run in float32 in inner order from the bias, one fused multiply-add at a
// time: their results are bitwise equal. On avx512-bf16 (bfloat16 weights only; float32 ones take
// avx512) the activations are rounded to bfloat16 too and multiplied two at a time by vdpbf16ps,
// summed in float32: each term moves by at most 2^-8 of itself, as it does when the model runs in
// bfloat16 as shipped, and the product costs half the instructions.
//
// How, on each path:
//   avx2         tiles of six rows of x (broadcast one value at a time) by one panel (two vectors of
//                eight features): twelve accumulators
//   avx512       tiles of twelve rows by two panels (a vector of sixteen each): 24 accumulators
//   avx512-bf16  the same tiles, each step a pair of inner indices: x's two bfloat16 values broadcast
//                as one 32-bit word against the panels' pairs
#pragma once

#include <BridgeKernels/WorkingMemory.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalen::bridge_kernels {

constexpr int kFloatPanelFeatures = 16;

struct PackedFloatMatrix {
    int features = 0;
    int inner = 0;
    // One of these holds the panels, the other is empty, both padded with zero weights:
    //   wide    [panels][inner][16]: each inner index's sixteen weights
    //   narrow  [panels][⌈inner / 2⌉][16][2]: each pair of inner indices k, k + 1 as one 32-bit word
    //           per feature, w[k] in its low half, so that a shift and a mask widen both exactly
    std::vector<float> wide;
    std::vector<std::uint16_t> narrow;
};

// weight [features, inner] repacked; rows are dealt out to the shared compute threads.
PackedFloatMatrix packFloat(const float* weight, int features, int inner);

// The same for a weight given as bfloat16 bits (as the model ships it): narrow panels.
PackedFloatMatrix packBfloat16(const std::uint16_t* weight, int features, int inner);

// A product's working memory, owned by its caller: avx512-bf16 rounds all of x to bfloat16 into it
// once a product (each row of x meets up to twelve tasks of panels), up to 25 MB for the vision
// tower's largest product. Keep one through a run of products, so that it is allocated once; one
// product at a time uses it.
struct FloatProductScratch {
    WorkingMemory<std::uint32_t> roundedRows;
};

// out[r][f] = bias[f] + Σ_k x[r][k] · w[f][k] for r < rows and every feature (bias nullptr: 0), rows
// of x and out xStride and outStride floats apart, on the path the vision products take; out must not
// overlap x.
void multiplyPacked(const float* x, std::size_t xStride, int rows, const PackedFloatMatrix& weights,
                    const float* bias, float* out, std::size_t outStride, FloatProductScratch& scratch);

// The same with working memory of its own, for a single product.
void multiplyPacked(const float* x, std::size_t xStride, int rows, const PackedFloatMatrix& weights,
                    const float* bias, float* out, std::size_t outStride);

}  // namespace orvalen::bridge_kernels
