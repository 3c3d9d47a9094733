// FloatTiles.h: the tasks of the vision tower's float product (FloatProduct.h), one function for each
// code path, each built with its path's target attributes in a file of its own (FloatProductAvx2.cpp,
// FloatProductAvx512.cpp); FloatProduct.cpp packs the weights, deals the tasks out and holds the
// portable path. Called on the compute threads, one task at a time per thread.
#pragma once

#include <BridgeKernels/FloatProduct.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace orvalen::bridge_kernels::float_tiles {

constexpr int kDepth = 256;  // inner indices per block: a pair of panels' share is 16 KiB narrow
constexpr int kHalf = kFloatPanelFeatures / 2;

// One task: rows [firstRow, endRow) of x times panels [firstPanel, endPanel).
struct Task {
    const float* x;
    std::size_t xStride;
    const std::uint32_t* pairs;  // avx512-bf16: all of x rounded (roundPairsAvx512Bf16); else nullptr
    const PackedFloatMatrix& w;
    const float* bias;  // or nullptr
    float* out;
    std::size_t outStride;
    int firstRow;
    int endRow;
    int firstPanel;
    int endPanel;
};

void portable(const Task& task);
void avx2(const Task& task);
void avx512(const Task& task);
void avx512Bf16(const Task& task);  // narrow weights only, task.pairs set

// Rows [firstRow, endRow) of x as bfloat16 pairs (to nearest, ties to even) into the same rows of
// pairs, ⌈inner / 2⌉ words a row, a zero after an odd last value: for avx512Bf16, once a product
// rather than once a task.
void roundPairsAvx512Bf16(const float* x, std::size_t xStride, int inner, int firstRow, int endRow,
                          std::uint32_t* pairs);

// Pairs of inner indices a narrow panel holds: ⌈inner / 2⌉.
inline int pairsOf(int inner) {
    return (inner + 1) / 2;
}

// Where a panel starts: in floats of `wide`, or in bfloat16 values of `narrow`.
inline std::size_t widePanel(const PackedFloatMatrix& w, int panel) {
    return static_cast<std::size_t>(panel) * w.inner * kFloatPanelFeatures;
}
inline std::size_t narrowPanel(const PackedFloatMatrix& w, int panel) {
    return static_cast<std::size_t>(panel) * pairsOf(w.inner) * 2 * kFloatPanelFeatures;
}

// A task's tiles in the order every path takes them: each block of kDepth inner indices (once even for
// an empty inner dimension, which leaves the bias), each group of `tilePanels` panels, each tile of
// `tileRows` rows: call(k0, depth, panel, panels, row, rows).
template <typename Call>
void forEachTile(const Task& task, int tilePanels, int tileRows, const Call& call) {
    int k0 = 0;
    do {
        const int depth = std::min(kDepth, task.w.inner - k0);
        for (int panel = task.firstPanel; panel < task.endPanel; panel += tilePanels) {
            for (int row = task.firstRow; row < task.endRow; row += tileRows) {
                call(k0, depth, panel, std::min(tilePanels, task.endPanel - panel), row,
                     std::min(tileRows, task.endRow - row));
            }
        }
        k0 += depth;
    } while (k0 < task.w.inner);
}

inline float fromBfloat16(std::uint16_t bits) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

}  // namespace orvalen::bridge_kernels::float_tiles
