// Int8ProductAvx2.cpp: the int8 product's 256-bit tiles (Int8Tiles.h): avx2 (vpmaddubsw, summed in 16
// bits, then widened) and avx-vnni (vpdpbusd, summed in 32 bits). A tile is one half of a block, eight
// weight rows, times up to four stored rows. Their sums are named variables, not arrays: GCC keeps an
// array of vectors in memory here. With two parts, stored rows 0 and 1 are one activation row's parts,
// and so are 2 and 3: their sums add up at the end.
#include <BridgeKernels/Int8Tiles.h>
#include <BridgeKernels/KernelPaths.h>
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

template <int Rows, int Parts>
ORVALEN_TARGET_AVX2 void tileAvx2(const HalfTile& tile) {
    const TileRows rows = tileRows<Rows>(tile);
    const __m256i lowNibbles = _mm256_set1_epi8(0x0f);
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    for (int group = 0; group < tile.groups; ++group) {
        const __m256 weightScales = bfloat16x8(tile.scales + static_cast<std::size_t>(group) * kPackedRows);
        const __m256 weightBiases = bfloat16x8(tile.biases + static_cast<std::size_t>(group) * kPackedRows);
        for (int sub = 0; sub < tile.perWeightGroup; ++sub) {
            const int activationGroup = group * tile.perWeightGroup + sub;
            const int firstWord = activationGroup * kWordsPerGroup;
            __m256i p0 = _mm256_setzero_si256(), p1 = p0, p2 = p0, p3 = p0;
#pragma GCC unroll 4
            for (int word = firstWord; word < firstWord + kWordsPerGroup; ++word) {
                const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                    tile.words + static_cast<std::size_t>(word) * kPackedRows));
                const __m256i low = _mm256_and_si256(both, lowNibbles);
                const __m256i high = _mm256_and_si256(_mm256_srli_epi16(both, 4), lowNibbles);
                const std::size_t at = static_cast<std::size_t>(word) * kValuesPerWord;
                p0 = _mm256_add_epi16(p0, wordProducts(low, high, rows.v[0] + at));
                if constexpr (Rows > 1) {
                    p1 = _mm256_add_epi16(p1, wordProducts(low, high, rows.v[1] + at));
                }
                if constexpr (Rows > 2) {
                    p2 = _mm256_add_epi16(p2, wordProducts(low, high, rows.v[2] + at));
                }
                if constexpr (Rows > 3) {
                    p3 = _mm256_add_epi16(p3, wordProducts(low, high, rows.v[3] + at));
                }
            }
            const __m256i ones = _mm256_set1_epi16(1);
            s0 = addTotals(s0, _mm256_madd_epi16(p0, ones), weightScales, weightBiases,
                           rows.d[0][activationGroup], rows.t[0][activationGroup]);
            if constexpr (Rows > 1) {
                s1 = addTotals(s1, _mm256_madd_epi16(p1, ones), weightScales, weightBiases,
                               rows.d[1][activationGroup], rows.t[1][activationGroup]);
            }
            if constexpr (Rows > 2) {
                s2 = addTotals(s2, _mm256_madd_epi16(p2, ones), weightScales, weightBiases,
                               rows.d[2][activationGroup], rows.t[2][activationGroup]);
            }
            if constexpr (Rows > 3) {
                s3 = addTotals(s3, _mm256_madd_epi16(p3, ones), weightScales, weightBiases,
                               rows.d[3][activationGroup], rows.t[3][activationGroup]);
            }
        }
    }
    storeSums<Rows, Parts>(tile, s0, s1, s2, s3);
}

// The same tile with vpdpbusd: each word's nibbles times four activations added to 32-bit sums at once.
template <int Rows, int Parts>
ORVALEN_TARGET_AVX_VNNI void tileAvxVnni(const HalfTile& tile) {
    const TileRows rows = tileRows<Rows>(tile);
    const __m256i lowNibbles = _mm256_set1_epi8(0x0f);
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    for (int group = 0; group < tile.groups; ++group) {
        const __m256 weightScales = bfloat16x8(tile.scales + static_cast<std::size_t>(group) * kPackedRows);
        const __m256 weightBiases = bfloat16x8(tile.biases + static_cast<std::size_t>(group) * kPackedRows);
        for (int sub = 0; sub < tile.perWeightGroup; ++sub) {
            const int activationGroup = group * tile.perWeightGroup + sub;
            const int firstWord = activationGroup * kWordsPerGroup;
            __m256i p0 = _mm256_setzero_si256(), p1 = p0, p2 = p0, p3 = p0;
#pragma GCC unroll 4
            for (int word = firstWord; word < firstWord + kWordsPerGroup; ++word) {
                const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                    tile.words + static_cast<std::size_t>(word) * kPackedRows));
                const __m256i low = _mm256_and_si256(both, lowNibbles);
                const __m256i high = _mm256_and_si256(_mm256_srli_epi16(both, 4), lowNibbles);
                const std::size_t at = static_cast<std::size_t>(word) * kValuesPerWord;
                p0 = _mm256_dpbusd_avx_epi32(p0, low, broadcast4(rows.v[0] + at));
                p0 = _mm256_dpbusd_avx_epi32(p0, high, broadcast4(rows.v[0] + at + 4));
                if constexpr (Rows > 1) {
                    p1 = _mm256_dpbusd_avx_epi32(p1, low, broadcast4(rows.v[1] + at));
                    p1 = _mm256_dpbusd_avx_epi32(p1, high, broadcast4(rows.v[1] + at + 4));
                }
                if constexpr (Rows > 2) {
                    p2 = _mm256_dpbusd_avx_epi32(p2, low, broadcast4(rows.v[2] + at));
                    p2 = _mm256_dpbusd_avx_epi32(p2, high, broadcast4(rows.v[2] + at + 4));
                }
                if constexpr (Rows > 3) {
                    p3 = _mm256_dpbusd_avx_epi32(p3, low, broadcast4(rows.v[3] + at));
                    p3 = _mm256_dpbusd_avx_epi32(p3, high, broadcast4(rows.v[3] + at + 4));
                }
            }
            s0 = addTotals(s0, p0, weightScales, weightBiases, rows.d[0][activationGroup],
                           rows.t[0][activationGroup]);
            if constexpr (Rows > 1) {
                s1 = addTotals(s1, p1, weightScales, weightBiases, rows.d[1][activationGroup],
                               rows.t[1][activationGroup]);
            }
            if constexpr (Rows > 2) {
                s2 = addTotals(s2, p2, weightScales, weightBiases, rows.d[2][activationGroup],
                               rows.t[2][activationGroup]);
            }
            if constexpr (Rows > 3) {
                s3 = addTotals(s3, p3, weightScales, weightBiases, rows.d[3][activationGroup],
                               rows.t[3][activationGroup]);
            }
        }
    }
    storeSums<Rows, Parts>(tile, s0, s1, s2, s3);
}

using TileFunction = void (*)(const HalfTile&);

struct Avx2Tiles {
    template <int Rows, int Parts>
    static void run(const HalfTile& tile) {
        tileAvx2<Rows, Parts>(tile);
    }
};

struct AvxVnniTiles {
    template <int Rows, int Parts>
    static void run(const HalfTile& tile) {
        tileAvxVnni<Rows, Parts>(tile);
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
