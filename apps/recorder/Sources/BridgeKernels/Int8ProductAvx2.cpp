// Int8ProductAvx2.cpp: the int8 product's 256-bit tiles (Int8Tiles.h): avx2 (vpmaddubsw, summed in 16
// bits, then widened) and avx-vnni (vpdpbusd, summed in 32 bits). A tile is one half of a block, eight
// weight rows, times up to four stored rows. Their sums are named variables, not arrays: GCC keeps an
// array of vectors in memory here. With two parts, stored rows 0 and 1 are one activation row's parts,
// and so are 2 and 3: their sums add up at the end.
#include <BridgeKernels/Int8Tiles.h>
#include <BridgeKernels/KernelPaths.h>
#include <Kernels/TargetRegion.h>
#include <Kernels/VectorMath.h>

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace orvalen::bridge_kernels::int8_tiles {

namespace {

constexpr int kTileRows = 4;  // stored rows per tile

// What one tile reads: a half block's words, scales and biases (each kPackedRows apart from the next
// word or group), and stored rows [row, row + count) of x.
struct HalfTile {
    const QuantizedRows& x;
    const std::uint32_t* words;
    const std::uint16_t* scales;
    const std::uint16_t* biases;
    int groups;
    int perWeightGroup;  // activation groups per weight group
    int row;
    float* out;
    std::size_t outStride;
    int lanes;  // rows of the half that exist
};

ORVALEN_TARGET_AVX2 inline __m256 bfloat16x8(const std::uint16_t* bits) {
    const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits)));
    return _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16));
}

ORVALEN_TARGET_AVX2 inline __m256i broadcast4(const std::int8_t* values) {
    std::int32_t four;
    std::memcpy(&four, values, sizeof four);
    return _mm256_set1_epi32(four);
}

// One word's share of a row's sums: its low and high nibbles times the four activations each multiplies.
__attribute__((target("avx2,fma"), always_inline)) inline __m256i wordProducts(__m256i low, __m256i high,
                                                                               const std::int8_t* at) {
    return _mm256_add_epi16(_mm256_maddubs_epi16(low, broadcast4(at)),
                            _mm256_maddubs_epi16(high, broadcast4(at + 4)));
}

// An activation group's integer sums (32-bit) scaled into a row's float sums.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 addTotals(__m256 sums, __m256i totals,
                                                                           __m256 weightScales,
                                                                           __m256 weightBiases,
                                                                           float rowScale, float rowSum) {
    const __m256 scale = _mm256_mul_ps(weightScales, _mm256_set1_ps(rowScale));
    sums = _mm256_fmadd_ps(_mm256_cvtepi32_ps(totals), scale, sums);
    return _mm256_fmadd_ps(weightBiases, _mm256_set1_ps(rowSum), sums);
}

// The first `lanes` sums of a half block.
__attribute__((target("avx2,fma"), always_inline)) inline void storeLanes(float* target, __m256 sums,
                                                                          int lanes) {
    if (lanes == kHalfRows) {
        _mm256_storeu_ps(target, sums);
    } else {
        _mm256_maskstore_ps(target, gliner2::kernels::firstLanes(lanes), sums);
    }
}

template <int Rows, int Parts>
__attribute__((target("avx2,fma"), always_inline)) inline void storeSums(const HalfTile& tile, __m256 s0,
                                                                         __m256 s1, __m256 s2, __m256 s3) {
    if constexpr (Parts == 2) {
        storeLanes(tile.out, _mm256_add_ps(s0, s1), tile.lanes);
        if constexpr (Rows > 2) {
            storeLanes(tile.out + tile.outStride, _mm256_add_ps(s2, s3), tile.lanes);
        }
    } else {
        storeLanes(tile.out, s0, tile.lanes);
        if constexpr (Rows > 1) {
            storeLanes(tile.out + tile.outStride, s1, tile.lanes);
        }
        if constexpr (Rows > 2) {
            storeLanes(tile.out + 2 * tile.outStride, s2, tile.lanes);
        }
        if constexpr (Rows > 3) {
            storeLanes(tile.out + 3 * tile.outStride, s3, tile.lanes);
        }
    }
}

// The stored rows' values, scales and sums of one tile.
struct TileRows {
    const std::int8_t* v[kTileRows];
    const float* d[kTileRows];
    const float* t[kTileRows];
};

template <int Rows>
TileRows tileRows(const HalfTile& tile) {
    const int activationGroups = tile.x.inner / kActivationGroup;
    TileRows rows;
    for (int r = 0; r < kTileRows; ++r) {
        const std::size_t row = static_cast<std::size_t>(tile.row + (r < Rows ? r : 0));
        rows.v[r] = tile.x.values.data() + row * tile.x.inner;
        rows.d[r] = tile.x.scales.data() + row * activationGroups;
        rows.t[r] = tile.x.sums.data() + row * activationGroups;
    }
    return rows;
}

// How the avx2 path adds a word's products to a row's 16-bit sums (vpmaddubsw), and widens them.
struct Avx2Step {
    __attribute__((target("avx2,fma"), always_inline)) static __m256i add(__m256i sums, __m256i low,
                                                                          __m256i high,
                                                                          const std::int8_t* at) {
        return _mm256_add_epi16(sums, wordProducts(low, high, at));
    }
    __attribute__((target("avx2,fma"), always_inline)) static __m256i totals(__m256i sums) {
        return _mm256_madd_epi16(sums, _mm256_set1_epi16(1));
    }
};

// How the avx-vnni path adds them (vpdpbusd): each word's nibbles times four activations added to
// 32-bit sums at once, which are the totals.
struct AvxVnniStep {
    __attribute__((target("avx2,fma,avxvnni"), always_inline)) static __m256i add(__m256i sums, __m256i low,
                                                                                  __m256i high,
                                                                                  const std::int8_t* at) {
        sums = _mm256_dpbusd_avx_epi32(sums, low, broadcast4(at));
        return _mm256_dpbusd_avx_epi32(sums, high, broadcast4(at + 4));
    }
    __attribute__((target("avx2,fma,avxvnni"), always_inline)) static __m256i totals(__m256i sums) {
        return sums;
    }
};

// The tile's loop, written once (Int8TileLoop.h) and compiled for each path's instructions.
namespace avx2_loop {
GLINER2_BEGIN_TARGET("avx2,fma")
#include <BridgeKernels/Int8TileLoop.h>
GLINER2_END_TARGET
}  // namespace avx2_loop

namespace avx_vnni_loop {
GLINER2_BEGIN_TARGET("avx2,fma,avxvnni")
#include <BridgeKernels/Int8TileLoop.h>
GLINER2_END_TARGET
}  // namespace avx_vnni_loop

using TileFunction = void (*)(const HalfTile&);

struct Avx2Tiles {
    template <int Rows, int Parts>
    static void run(const HalfTile& tile) {
        avx2_loop::tileLoop<Rows, Parts, Avx2Step>(tile);
    }
};

struct AvxVnniTiles {
    template <int Rows, int Parts>
    static void run(const HalfTile& tile) {
        avx_vnni_loop::tileLoop<Rows, Parts, AvxVnniStep>(tile);
    }
};

// The tile for `count` stored rows (1 … 4; with two parts 2 or 4).
template <typename Tiles>
TileFunction chosenTile(int parts, int count) {
    if (parts == 2) {
        return count > 2 ? &Tiles::template run<4, 2> : &Tiles::template run<2, 2>;
    }
    switch (count) {
        case 1:
            return &Tiles::template run<1, 1>;
        case 2:
            return &Tiles::template run<2, 1>;
        case 3:
            return &Tiles::template run<3, 1>;
        default:
            return &Tiles::template run<4, 1>;
    }
}

// Each half of the block with eight rows, times the stored rows four at a time.
template <typename Tiles>
void runHalves(const BlockRows& rows) {
    const PackedMatrix& w = rows.w;
    const int groups = w.inner / w.groupSize;
    for (int half = 0; half * kHalfRows < rows.lanes; ++half) {
        const int lanes = std::min(kHalfRows, rows.lanes - half * kHalfRows);
        for (int row = rows.firstRow; row < rows.endRow; row += kTileRows) {
            const HalfTile tile{
                rows.x,
                blockWords(w, rows.block) + half * kHalfRows,
                blockScales(w, rows.block) + half * kHalfRows,
                blockBiases(w, rows.block) + half * kHalfRows,
                groups,
                w.groupSize / kActivationGroup,
                row,
                rows.out + static_cast<std::size_t>((row - rows.firstRow) / rows.x.parts) * rows.outStride +
                    half * kHalfRows,
                rows.outStride,
                lanes};
            chosenTile<Tiles>(rows.x.parts, std::min(kTileRows, rows.endRow - row))(tile);
        }
    }
}

}  // namespace

void avx2(const BlockRows& rows) {
    runHalves<Avx2Tiles>(rows);
}

void avxVnni(const BlockRows& rows) {
    runHalves<AvxVnniTiles>(rows);
}

}  // namespace orvalen::bridge_kernels::int8_tiles
