// FloatProductAvx2.cpp: the float product's avx2 tasks (FloatTiles.h): tiles of up to six rows of x,
// each value broadcast, by one panel, two vectors of eight features at each inner index, into twelve
// accumulators. A narrow panel's pair of inner indices is read twice, shifted for the first index and
// masked for the second, so that the tile needs no more than the sixteen registers.
#include <BridgeKernels/FloatTiles.h>
#include <BridgeKernels/KernelPaths.h>
#include <Kernels/VectorMath.h>

#include <immintrin.h>

#include <algorithm>

namespace orvalen::bridge_kernels::float_tiles {

namespace {

constexpr int kTileRows = 6;  // 6 × 2 accumulators, 12 of the 16 registers

// What one tile reads and writes: rows [row, row + count) of x times panel `panel`, over inner indices
// [k0, k0 + depth); the sums start from the bias at k0 = 0, else from out.
struct Tile {
    const float* x;  // x's row `row`
    std::size_t xStride;
    const PackedFloatMatrix& w;
    const float* bias;  // at the panel's first feature, or nullptr
    float* out;         // out's row `row`, at the panel's first feature
    std::size_t outStride;
    int panel;
    int k0;
    int depth;
    int lanes;  // features of the panel that exist
};

ORVALEN_TARGET_AVX2 inline __m256 startOf(const Tile& tile, const float* out, int half, __m256i lanes) {
    if (tile.k0 > 0) {
        return _mm256_maskload_ps(out + half * kHalf, lanes);
    }
    return tile.bias != nullptr ? _mm256_maskload_ps(tile.bias + half * kHalf, lanes) : _mm256_setzero_ps();
}

// The multiply-adds of one inner index: its value of each row times the panel's two vectors.
template <int Rows>
__attribute__((target("avx2,fma"), always_inline)) inline void addIndex(const Tile& tile, int k, __m256 w0,
                                                                        __m256 w1, __m256 (&low)[Rows],
                                                                        __m256 (&high)[Rows]) {
#pragma GCC unroll 6
    for (int r = 0; r < Rows; ++r) {
        const __m256 value = _mm256_broadcast_ss(tile.x + static_cast<std::size_t>(r) * tile.xStride + k);
        low[r] = _mm256_fmadd_ps(value, w0, low[r]);
        high[r] = _mm256_fmadd_ps(value, w1, high[r]);
    }
}

template <int Rows, bool Narrow>
ORVALEN_TARGET_AVX2 void tileAvx2(const Tile& tile) {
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
    const int end = tile.k0 + tile.depth;
    if constexpr (Narrow) {
        // k0 is even (a multiple of the depth): pairs from k0 on, and a last index of its own when
        // the inner dimension is odd.
        const std::uint16_t* pairs = tile.w.narrow.data() + narrowPanel(tile.w, tile.panel);
        const __m256i highHalves = _mm256_set1_epi32(static_cast<int>(0xffff0000U));
        int k = tile.k0;
        for (; k + 1 < end; k += 2) {
            const auto* at =
                reinterpret_cast<const __m256i*>(pairs + static_cast<std::size_t>(k) * kFloatPanelFeatures);
            addIndex<Rows>(tile, k, _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_loadu_si256(at), 16)),
                           _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_loadu_si256(at + 1), 16)), low, high);
            addIndex<Rows>(
                tile, k + 1, _mm256_castsi256_ps(_mm256_and_si256(_mm256_loadu_si256(at), highHalves)),
                _mm256_castsi256_ps(_mm256_and_si256(_mm256_loadu_si256(at + 1), highHalves)), low, high);
        }
        if (k < end) {
            const auto* at =
                reinterpret_cast<const __m256i*>(pairs + static_cast<std::size_t>(k) * kFloatPanelFeatures);
            addIndex<Rows>(tile, k, _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_loadu_si256(at), 16)),
                           _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_loadu_si256(at + 1), 16)), low, high);
        }
    } else {
        const float* panel = tile.w.wide.data() + widePanel(tile.w, tile.panel);
        for (int k = tile.k0; k < end; ++k) {
            const float* at = panel + static_cast<std::size_t>(k) * kFloatPanelFeatures;
            addIndex<Rows>(tile, k, _mm256_loadu_ps(at), _mm256_loadu_ps(at + kHalf), low, high);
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

void avx2(const Task& task) {
    const bool narrow = task.w.wide.empty();
    forEachTile(task, 1, kTileRows, [&](int k0, int depth, int panel, int, int row, int rows) {
        const int feature = panel * kFloatPanelFeatures;
        const Tile tile{task.x + static_cast<std::size_t>(row) * task.xStride,
                        task.xStride,
                        task.w,
                        task.bias != nullptr ? task.bias + feature : nullptr,
                        task.out + static_cast<std::size_t>(row) * task.outStride + feature,
                        task.outStride,
                        panel,
                        k0,
                        depth,
                        std::min(kFloatPanelFeatures, task.w.features - feature)};
        if (narrow) {
            tileWithAvx2<true>(tile, rows);
        } else {
            tileWithAvx2<false>(tile, rows);
        }
    });
}

}  // namespace orvalen::bridge_kernels::float_tiles
