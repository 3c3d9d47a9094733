#include "FloatProduct.h"

#include <Kernels/InstructionSet.h>
#include <Kernels/ThreadCount.h>
#include <Kernels/VectorMath.h>

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace orvalen::bridge_kernels {

namespace {

constexpr int kTileRows = 6;     // rows of x per tile: 6 × 2 accumulators, 12 of the 16 registers
constexpr int kDepth = 256;      // inner indices per block: a panel's share is 16 KiB of float32
constexpr int kTaskRows = 96;    // rows of x per task
constexpr int kTaskPanels = 16;  // panels per task: 256 features
constexpr int kHalf = kFloatPanelFeatures / 2;

bool isBfloat16(float value) {
    return (std::bit_cast<std::uint32_t>(value) & 0xffffU) == 0;
}

std::uint16_t bfloat16Bits(float value) {
    return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value) >> 16);
}

float fromBfloat16(std::uint16_t bits) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

// Where feature `lane` (0 … 15) of a panel row sits among its 16 bfloat16 values.
int narrowSlot(int lane) {
    return lane < kHalf ? 2 * lane : 2 * (lane - kHalf) + 1;
}

int panelsOf(int features) {
    return (features + kFloatPanelFeatures - 1) / kFloatPanelFeatures;
}

// The weight of feature panel · 16 + lane at inner index k, as the panels hold it.
float weightAt(const PackedFloatMatrix& w, int panel, int k, int lane) {
    const std::size_t row = (static_cast<std::size_t>(panel) * w.inner + k) * kFloatPanelFeatures;
    return w.wide.empty() ? fromBfloat16(w.narrow[row + narrowSlot(lane)]) : w.wide[row + lane];
}

// What one tile reads and writes: rows [row, row + count) of x times panel `panel`, over inner
// indices [k0, k0 + depth); the sums start from the bias at k0 = 0, else from out.
struct Tile {
    const float* x;
    std::size_t xStride;
    const PackedFloatMatrix& w;
    const float* bias;
    float* out;  // out's row `row`, at the panel's first feature
    std::size_t outStride;
    int panel;
    int k0;
    int depth;
    int lanes;  // features of the panel that exist
};

void tilePortable(const Tile& tile, int rows) {
    for (int r = 0; r < rows; ++r) {
        const float* x = tile.x + static_cast<std::size_t>(r) * tile.xStride;
        float* out = tile.out + static_cast<std::size_t>(r) * tile.outStride;
        for (int lane = 0; lane < tile.lanes; ++lane) {
            float sum = tile.k0 > 0 ? out[lane] : tile.bias != nullptr ? tile.bias[lane] : 0.0f;
            for (int k = tile.k0; k < tile.k0 + tile.depth; ++k) {
                sum = std::fma(x[k], weightAt(tile.w, tile.panel, k, lane), sum);
            }
            out[lane] = sum;
        }
    }
}

// The panel's sixteen weights at one inner index as two vectors of eight features.
__attribute__((target("avx2,fma"), always_inline)) inline void panelRow(const float* wide,
                                                                        const std::uint16_t* narrow,
                                                                        std::size_t at, __m256& low,
                                                                        __m256& high) {
    if (wide != nullptr) {
        low = _mm256_loadu_ps(wide + at);
        high = _mm256_loadu_ps(wide + at + kHalf);
    } else {
        const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(narrow + at));
        low = _mm256_castsi256_ps(_mm256_slli_epi32(both, 16));
        high = _mm256_castsi256_ps(_mm256_and_si256(both, _mm256_set1_epi32(static_cast<int>(0xffff0000U))));
    }
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256 startOf(const Tile& tile, const float* out,
                                                                         int half, __m256i lanes) {
    if (tile.k0 > 0) {
        return _mm256_maskload_ps(out + half * kHalf, lanes);
    }
    return tile.bias != nullptr ? _mm256_maskload_ps(tile.bias + half * kHalf, lanes) : _mm256_setzero_ps();
}

template <int Rows, bool Narrow>
__attribute__((target("avx2,fma"))) void tileAvx2(const Tile& tile) {
    const int lowLanes = std::min(tile.lanes, kHalf);
    const __m256i lowMask = gliner2::kernels::firstLanes(lowLanes);
    const __m256i highMask = gliner2::kernels::firstLanes(tile.lanes - lowLanes);
    __m256 low[Rows];
    __m256 high[Rows];
#pragma GCC unroll 6
    for (int r = 0; r < Rows; ++r) {
        const float* out = tile.out + static_cast<std::size_t>(r) * tile.outStride;
        low[r] = startOf(tile, out, 0, lowMask);
        high[r] = startOf(tile, out, 1, highMask);
    }
    const std::size_t first =
        (static_cast<std::size_t>(tile.panel) * tile.w.inner + tile.k0) * kFloatPanelFeatures;
    const float* wide = Narrow ? nullptr : tile.w.wide.data() + first;
    const std::uint16_t* narrow = Narrow ? tile.w.narrow.data() + first : nullptr;
    const float* x = tile.x + tile.k0;
    for (int k = 0; k < tile.depth; ++k) {
        __m256 w0;
        __m256 w1;
        panelRow(wide, narrow, static_cast<std::size_t>(k) * kFloatPanelFeatures, w0, w1);
#pragma GCC unroll 6
        for (int r = 0; r < Rows; ++r) {
            const __m256 value = _mm256_broadcast_ss(x + static_cast<std::size_t>(r) * tile.xStride + k);
            low[r] = _mm256_fmadd_ps(value, w0, low[r]);
            high[r] = _mm256_fmadd_ps(value, w1, high[r]);
        }
    }
#pragma GCC unroll 6
    for (int r = 0; r < Rows; ++r) {
        float* out = tile.out + static_cast<std::size_t>(r) * tile.outStride;
        if (tile.lanes == kFloatPanelFeatures) {
            _mm256_storeu_ps(out, low[r]);
            _mm256_storeu_ps(out + kHalf, high[r]);
        } else {
            _mm256_maskstore_ps(out, lowMask, low[r]);
            _mm256_maskstore_ps(out + kHalf, highMask, high[r]);
        }
    }
}

template <bool Narrow>
void tileWithAvx2(const Tile& tile, int rows) {
    constexpr void (*kTiles[kTileRows])(const Tile&) = {tileAvx2<1, Narrow>, tileAvx2<2, Narrow>,
                                                        tileAvx2<3, Narrow>, tileAvx2<4, Narrow>,
                                                        tileAvx2<5, Narrow>, tileAvx2<6, Narrow>};
    kTiles[rows - 1](tile);
}

}  // namespace

PackedFloatMatrix packFloat(const float* weight, int features, int inner) {
    PackedFloatMatrix packed;
    packed.features = std::max(features, 0);
    packed.inner = std::max(inner, 0);
    const std::size_t count = static_cast<std::size_t>(packed.features) * packed.inner;
    const bool narrow = std::all_of(weight, weight + count, isBfloat16);
    const int panels = panelsOf(packed.features);
    const std::size_t size = static_cast<std::size_t>(panels) * packed.inner * kFloatPanelFeatures;
    if (narrow) {
        packed.narrow.assign(size, 0U);
    } else {
        packed.wide.assign(size, 0.0f);
    }
    gliner2::kernels::parallelFor(panels, [&](int panel) {
        const int lanes = std::min(kFloatPanelFeatures, packed.features - panel * kFloatPanelFeatures);
        for (int lane = 0; lane < lanes; ++lane) {
            const float* row =
                weight + (static_cast<std::size_t>(panel) * kFloatPanelFeatures + lane) * packed.inner;
            for (int k = 0; k < packed.inner; ++k) {
                const std::size_t at =
                    (static_cast<std::size_t>(panel) * packed.inner + k) * kFloatPanelFeatures;
                if (narrow) {
                    packed.narrow[at + narrowSlot(lane)] = bfloat16Bits(row[k]);
                } else {
                    packed.wide[at + lane] = row[k];
                }
            }
        }
    });
    return packed;
}

void multiplyPacked(const float* x, std::size_t xStride, int rows, const PackedFloatMatrix& weights,
                    const float* bias, float* out, std::size_t outStride) {
    if (rows <= 0 || weights.features <= 0) {
        return;
    }
    const bool avx2 = gliner2::kernels::instructionSet() == gliner2::kernels::InstructionSet::avx2;
    const bool narrow = weights.wide.empty();
    const int panels = panelsOf(weights.features);
    const int rowTasks = (rows + kTaskRows - 1) / kTaskRows;
    const int panelTasks = (panels + kTaskPanels - 1) / kTaskPanels;
    gliner2::kernels::parallelFor(rowTasks * panelTasks, [&](int task) {
        const int firstRow = (task / panelTasks) * kTaskRows;
        const int endRow = std::min(rows, firstRow + kTaskRows);
        const int firstPanel = (task % panelTasks) * kTaskPanels;
        const int endPanel = std::min(panels, firstPanel + kTaskPanels);
        int k0 = 0;
        do {  // once even for an empty inner dimension, which leaves the bias
            const int depth = std::min(kDepth, weights.inner - k0);
            for (int panel = firstPanel; panel < endPanel; ++panel) {
                const int feature = panel * kFloatPanelFeatures;
                for (int row = firstRow; row < endRow; row += kTileRows) {
                    const Tile tile{x + static_cast<std::size_t>(row) * xStride,
                                    xStride,
                                    weights,
                                    bias != nullptr ? bias + feature : nullptr,
                                    out + static_cast<std::size_t>(row) * outStride + feature,
                                    outStride,
                                    panel,
                                    k0,
                                    depth,
                                    std::min(kFloatPanelFeatures, weights.features - feature)};
                    const int count = std::min(kTileRows, endRow - row);
                    if (!avx2) {
                        tilePortable(tile, count);
                    } else if (narrow) {
                        tileWithAvx2<true>(tile, count);
                    } else {
                        tileWithAvx2<false>(tile, count);
                    }
                }
            }
            k0 += depth;
        } while (k0 < weights.inner);
    });
}

}  // namespace orvalen::bridge_kernels
