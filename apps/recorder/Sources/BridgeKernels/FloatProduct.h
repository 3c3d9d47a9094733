// FloatProduct.h: out = x · Wᵀ + b in float32 for the vision tower's linear layers (VisionTower.h),
// with W repacked once, when the tower is made, into panels of sixteen of its rows ("features") laid
// out inner index first: [⌈features / 16⌉][inner][16]. A tile multiplies six rows of x, read where
// they lie and broadcast one value at a time, by one panel, two vectors at each inner index, into
// twelve AVX2 accumulators; the inner dimension is taken 256 at a time, so that a panel's share stays
// in L1 while the rows pass by. Tasks of 96 rows by sixteen panels go to the shared compute threads
// (Kernels/ThreadCount.h). The entity runtime's MatrixProduct (which packs x for every call and
// broadcasts the weights) reached 52 to 60 GFLOP/s per processor-second on 8 threads on the tower's
// shapes; this 64 to 71, alternating in one run.
//
// Numbers: the panels hold each weight as bfloat16 when every weight of the matrix is one exactly
// (the shipped tower's are: the bridge widened them from bfloat16), else as float32. A bfloat16 weight
// is widened in the tile by a shift or a mask, exactly, so both hold the same values and the results
// do not depend on the choice; it halves the panels' memory. The sums run in float32 in inner order
// from the bias, one fused multiply-add at a time, on both code paths (Kernels/InstructionSet.h): their
// results are bitwise equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalen::bridge_kernels {

constexpr int kFloatPanelFeatures = 16;

struct PackedFloatMatrix {
    int features = 0;
    int inner = 0;
    // One of these holds the panels, the other is empty: [panels][inner][16], padded with zero weights.
    // A bfloat16 panel row stores feature i (of 0 … 7) in the low half of 32-bit word i and feature
    // 8 + i in its high half, so that one load gives both halves' eight floats.
    std::vector<float> wide;
    std::vector<std::uint16_t> narrow;
};

// weight [features, inner] repacked; rows are dealt out to the shared compute threads.
PackedFloatMatrix packFloat(const float* weight, int features, int inner);

// out[r][f] = bias[f] + Σ_k x[r][k] · w[f][k] for r < rows and every feature (bias nullptr: 0), rows
// of x and out xStride and outStride floats apart; out must not overlap x.
void multiplyPacked(const float* x, std::size_t xStride, int rows, const PackedFloatMatrix& weights,
                    const float* bias, float* out, std::size_t outStride);

}  // namespace orvalen::bridge_kernels
