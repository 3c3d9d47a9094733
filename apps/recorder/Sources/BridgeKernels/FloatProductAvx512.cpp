// FloatProductAvx512.cpp: the float product's 512-bit tasks (FloatTiles.h). A tile is up to twelve rows
// of x by two panels (32 features, a register of sixteen each): 24 accumulators.
//   avx512       each inner index's value of each row broadcast against the panels' weights, in inner
//                order from the bias, as avx2 sums (bitwise the same results)
//   avx512-bf16  the product's rows of x first rounded to bfloat16 (to nearest, ties to even), then each
//                pair of inner indices one vdpbf16ps per row and panel: the pair's two values of a row
//                broadcast as one 32-bit word against the panel's pairs (narrow panels only)
#include <BridgeKernels/FloatTiles.h>
#include <BridgeKernels/KernelPaths.h>
#include <BridgeKernels/VectorMath512.h>

#include <immintrin.h>

#include <algorithm>
#include <vector>

namespace orvalen::bridge_kernels::float_tiles {

namespace {

constexpr int kTileRows = 12;
constexpr int kTilePanels = 2;

// What one tile reads and writes: rows [row, row + Rows) of x times the panels from `panel`, over inner
// indices [k0, k0 + depth); the sums start from the bias at k0 = 0, else from out.
struct Tile {
    const float* x;              // x's row `row` (float32 paths)
    const std::uint32_t* pairs;  // the rows rounded to bfloat16 pairs, or nullptr (avx512-bf16)
    std::size_t xStride;         // floats, or pairs, from one row to the next
    const PackedFloatMatrix& w;
    const float* bias;  // at the first panel's first feature, or nullptr
    float* out;         // out's row `row`, at the first panel's first feature
    std::size_t outStride;
    int panel;
    int k0;
    int depth;
    int lanes;  // features of the tile's panels that exist, from its first (1 … 32)
};

ORVALEN_TARGET_AVX512 inline __mmask16 panelLanes(const Tile& tile, int panel) {
    const int lanes = std::clamp(tile.lanes - panel * kFloatPanelFeatures, 0, kFloatPanelFeatures);
    return static_cast<__mmask16>((1U << lanes) - 1U);
}

template <int Rows, int Panels>
ORVALEN_TARGET_AVX512 inline void startSums(const Tile& tile, __m512 (&sums)[Rows][Panels]) {
#pragma GCC unroll 2
    for (int p = 0; p < Panels; ++p) {
        const __mmask16 lanes = panelLanes(tile, p);
        const __m512 bias = tile.bias != nullptr
                                ? _mm512_maskz_loadu_ps(lanes, tile.bias + p * kFloatPanelFeatures)
                                : _mm512_setzero_ps();
#pragma GCC unroll 12
        for (int r = 0; r < Rows; ++r) {
            sums[r][p] = tile.k0 > 0 ? _mm512_maskz_loadu_ps(
                                           lanes, tile.out + static_cast<std::size_t>(r) * tile.outStride +
                                                      p * kFloatPanelFeatures)
                                     : bias;
        }
    }
}

template <int Rows, int Panels>
ORVALEN_TARGET_AVX512 inline void storeSums(const Tile& tile, const __m512 (&sums)[Rows][Panels]) {
#pragma GCC unroll 2
    for (int p = 0; p < Panels; ++p) {
        const __mmask16 lanes = panelLanes(tile, p);
#pragma GCC unroll 12
        for (int r = 0; r < Rows; ++r) {
            _mm512_mask_storeu_ps(
                tile.out + static_cast<std::size_t>(r) * tile.outStride + p * kFloatPanelFeatures, lanes,
                sums[r][p]);
        }
    }
}

// One inner index: each row's value times the panels' weights at it.
template <int Rows, int Panels>
__attribute__((target("avx2,fma,avx512f,avx512bw,avx512dq,avx512vl"), always_inline)) inline void addIndex(
    const Tile& tile, int k, const __m512 (&weights)[Panels], __m512 (&sums)[Rows][Panels]) {
#pragma GCC unroll 12
    for (int r = 0; r < Rows; ++r) {
        const __m512 value = _mm512_set1_ps(tile.x[static_cast<std::size_t>(r) * tile.xStride + k]);
#pragma GCC unroll 2
        for (int p = 0; p < Panels; ++p) {
            sums[r][p] = _mm512_fmadd_ps(value, weights[p], sums[r][p]);
        }
    }
}

template <int Rows, int Panels, bool Narrow>
ORVALEN_TARGET_AVX512 void tileAvx512(const Tile& tile) {
    __m512 sums[Rows][Panels];
    startSums<Rows, Panels>(tile, sums);
    const int end = tile.k0 + tile.depth;
    if constexpr (Narrow) {
        const std::uint16_t* pairs[Panels];
#pragma GCC unroll 2
        for (int p = 0; p < Panels; ++p) {
            pairs[p] = tile.w.narrow.data() + narrowPanel(tile.w, tile.panel + p);
        }
        const __m512i highHalves = _mm512_set1_epi32(static_cast<int>(0xffff0000U));
        int k = tile.k0;  // even: the depth is
        for (; k < end; k += 2) {
            __m512 weights[Panels];
#pragma GCC unroll 2
            for (int p = 0; p < Panels; ++p) {
                const __m512i both =
                    _mm512_loadu_si512(pairs[p] + static_cast<std::size_t>(k) * kFloatPanelFeatures);
                weights[p] = _mm512_castsi512_ps(_mm512_slli_epi32(both, 16));
            }
            addIndex<Rows, Panels>(tile, k, weights, sums);
            if (k + 1 == end) {
                break;  // the last index of an odd inner dimension
            }
#pragma GCC unroll 2
            for (int p = 0; p < Panels; ++p) {
                const __m512i both =
                    _mm512_loadu_si512(pairs[p] + static_cast<std::size_t>(k) * kFloatPanelFeatures);
                weights[p] = _mm512_castsi512_ps(_mm512_and_si512(both, highHalves));
            }
            addIndex<Rows, Panels>(tile, k + 1, weights, sums);
        }
    } else {
        const float* panels[Panels];
#pragma GCC unroll 2
        for (int p = 0; p < Panels; ++p) {
            panels[p] = tile.w.wide.data() + widePanel(tile.w, tile.panel + p);
        }
        for (int k = tile.k0; k < end; ++k) {
            __m512 weights[Panels];
#pragma GCC unroll 2
            for (int p = 0; p < Panels; ++p) {
                weights[p] = _mm512_loadu_ps(panels[p] + static_cast<std::size_t>(k) * kFloatPanelFeatures);
            }
            addIndex<Rows, Panels>(tile, k, weights, sums);
        }
    }
    storeSums<Rows, Panels>(tile, sums);
}

template <int Rows, int Panels>
ORVALEN_TARGET_AVX512_BF16 void tileAvx512Bf16(const Tile& tile) {
    __m512 sums[Rows][Panels];
    startSums<Rows, Panels>(tile, sums);
    const std::uint16_t* pairs[Panels];
#pragma GCC unroll 2
    for (int p = 0; p < Panels; ++p) {
        pairs[p] = tile.w.narrow.data() + narrowPanel(tile.w, tile.panel + p);
    }
    const int firstPair = tile.k0 / 2;
    const int endPair = firstPair + pairsOf(tile.depth);
    for (int pair = firstPair; pair < endPair; ++pair) {
        __m512bh weights[Panels];
#pragma GCC unroll 2
        for (int p = 0; p < Panels; ++p) {
            weights[p] = reinterpret_cast<__m512bh>(
                _mm512_loadu_si512(pairs[p] + static_cast<std::size_t>(pair) * 2 * kFloatPanelFeatures));
        }
#pragma GCC unroll 12
        for (int r = 0; r < Rows; ++r) {
            const __m512bh values = reinterpret_cast<__m512bh>(_mm512_set1_epi32(
                static_cast<int>(tile.pairs[static_cast<std::size_t>(r) * tile.xStride + pair])));
#pragma GCC unroll 2
            for (int p = 0; p < Panels; ++p) {
                sums[r][p] = _mm512_dpbf16_ps(sums[r][p], values, weights[p]);
            }
        }
    }
    storeSums<Rows, Panels>(tile, sums);
}

using TileFunction = void (*)(const Tile&);

template <int Panels, bool Narrow, bool Bf16>
constexpr TileFunction tileOf(int rows) {
    constexpr TileFunction kTiles[kTileRows] = {
        Bf16 ? tileAvx512Bf16<1, Panels> : tileAvx512<1, Panels, Narrow>,
        Bf16 ? tileAvx512Bf16<2, Panels> : tileAvx512<2, Panels, Narrow>,
        Bf16 ? tileAvx512Bf16<3, Panels> : tileAvx512<3, Panels, Narrow>,
        Bf16 ? tileAvx512Bf16<4, Panels> : tileAvx512<4, Panels, Narrow>,
        Bf16 ? tileAvx512Bf16<5, Panels> : tileAvx512<5, Panels, Narrow>,
        Bf16 ? tileAvx512Bf16<6, Panels> : tileAvx512<6, Panels, Narrow>,
        Bf16 ? tileAvx512Bf16<7, Panels> : tileAvx512<7, Panels, Narrow>,
        Bf16 ? tileAvx512Bf16<8, Panels> : tileAvx512<8, Panels, Narrow>,
        Bf16 ? tileAvx512Bf16<9, Panels> : tileAvx512<9, Panels, Narrow>,
        Bf16 ? tileAvx512Bf16<10, Panels> : tileAvx512<10, Panels, Narrow>,
        Bf16 ? tileAvx512Bf16<11, Panels> : tileAvx512<11, Panels, Narrow>,
        Bf16 ? tileAvx512Bf16<12, Panels> : tileAvx512<12, Panels, Narrow>,
    };
    return kTiles[rows - 1];
}

template <bool Narrow, bool Bf16>
TileFunction chosenTile(int panels, int rows) {
    return panels == 2 ? tileOf<2, Narrow, Bf16>(rows) : tileOf<1, Narrow, Bf16>(rows);
}

}  // namespace

ORVALEN_TARGET_AVX512_BF16 void roundPairsAvx512Bf16(const float* x, std::size_t xStride, int inner,
                                                     int firstRow, int endRow, std::uint32_t* pairs) {
    const std::size_t rowPairs = static_cast<std::size_t>(pairsOf(inner));
    for (int row = firstRow; row < endRow; ++row) {
        const float* values = x + static_cast<std::size_t>(row) * xStride;
        std::uint32_t* target = pairs + static_cast<std::size_t>(row) * rowPairs;
        for (int k = 0; k < inner; k += 32) {
            const int left = std::min(32, inner - k);
            const __mmask16 first = static_cast<__mmask16>(left >= 16 ? 0xffffU : (1U << left) - 1U);
            const __mmask16 second = static_cast<__mmask16>(left >= 32  ? 0xffffU
                                                            : left > 16 ? (1U << (left - 16)) - 1U
                                                                        : 0U);
            const __m512bh rounded = _mm512_cvtne2ps_pbh(_mm512_maskz_loadu_ps(second, values + k + 16),
                                                         _mm512_maskz_loadu_ps(first, values + k));
            const int words = (left + 1) / 2;
            _mm512_mask_storeu_epi32(target + k / 2, static_cast<__mmask16>((1U << words) - 1U),
                                     reinterpret_cast<__m512i>(rounded));
        }
    }
}

namespace {

template <bool Narrow, bool Bf16>
void runTask(const Task& task) {
    const std::uint32_t* pairs = Bf16 ? task.pairs : nullptr;
    const std::size_t rowPairs = static_cast<std::size_t>(pairsOf(task.w.inner));
    forEachTile(
        task, kTilePanels, kTileRows, [&](int k0, int depth, int panel, int panels, int row, int rows) {
            const int feature = panel * kFloatPanelFeatures;
            const Tile tile{task.x + static_cast<std::size_t>(row) * task.xStride,
                            pairs != nullptr ? pairs + static_cast<std::size_t>(row) * rowPairs : nullptr,
                            pairs != nullptr ? rowPairs : task.xStride,
                            task.w,
                            task.bias != nullptr ? task.bias + feature : nullptr,
                            task.out + static_cast<std::size_t>(row) * task.outStride + feature,
                            task.outStride,
                            panel,
                            k0,
                            depth,
                            std::min(panels * kFloatPanelFeatures, task.w.features - feature)};
            chosenTile<Narrow, Bf16>(panels, rows)(tile);
        });
}

}  // namespace

void avx512(const Task& task) {
    if (task.w.wide.empty()) {
        runTask<true, false>(task);
    } else {
        runTask<false, false>(task);
    }
}

void avx512Bf16(const Task& task) {
    runTask<true, true>(task);
}

}  // namespace orvalen::bridge_kernels::float_tiles
