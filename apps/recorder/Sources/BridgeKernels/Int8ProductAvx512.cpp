// Int8ProductAvx512.cpp: the int8 product's 512-bit tiles (Int8Tiles.h) on avx512-vnni: all sixteen
// weight rows of a block in one register, times up to eight stored rows, each word's nibbles
// multiplied by four activations broadcast from memory and added to 32-bit sums at once (vpdpbusd).
// With two parts, stored rows 2i and 2i + 1 are one activation row's parts: their sums add up at
// the end. The sums are arrays that the unrolled loops keep in registers (32 of them on this path).
#include <BridgeKernels/Int8Tiles.h>
#include <BridgeKernels/KernelPaths.h>
#include <BridgeKernels/VectorMath512.h>

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace orvalen::bridge_kernels::int8_tiles {

namespace {

constexpr int kTileRows = 8;  // stored rows per tile

ORVALEN_TARGET_AVX512_VNNI inline __m512 bfloat16x16(const std::uint16_t* bits) {
    const __m512i wide = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits)));
    return _mm512_castsi512_ps(_mm512_slli_epi32(wide, 16));
}

ORVALEN_TARGET_AVX512_VNNI inline __m512i broadcast4(const std::int8_t* values) {
    std::int32_t four;
    std::memcpy(&four, values, sizeof four);
    return _mm512_set1_epi32(four);
}

// What a tile of `Rows` stored rows from `row` reads: the block's words, scales and biases, and each
// stored row's values, scales and sums.
template <int Rows>
struct TileSources {
    TileSources(const BlockRows& rows, int row)
        : words(blockWords(rows.w, rows.block)),
          scales(blockScales(rows.w, rows.block)),
          biases(blockBiases(rows.w, rows.block)),
          groups(rows.w.inner / rows.w.groupSize),
          perWeightGroup(rows.w.groupSize / kActivationGroup) {
        const int activationGroups = rows.x.inner / kActivationGroup;
        for (int r = 0; r < Rows; ++r) {
            const std::size_t stored = static_cast<std::size_t>(row + r);
            values[r] = rows.x.values.data() + stored * rows.x.inner;
            rowScales[r] = rows.x.scales.data() + stored * activationGroups;
            rowSums[r] = rows.x.sums.data() + stored * activationGroups;
        }
    }
    const std::uint32_t* words;
    const std::uint16_t* scales;
    const std::uint16_t* biases;
    int groups;
    int perWeightGroup;
    const std::int8_t* values[Rows];
    const float* rowScales[Rows];
    const float* rowSums[Rows];
};

// The tile's sums into out: with two parts, stored rows 2i and 2i + 1 add up into activation row i.
template <int Rows, int Parts>
ORVALEN_TARGET_AVX512_VNNI inline void storeSums(const BlockRows& rows, float* out,
                                                 const __m512 (&sums)[Rows]) {
    const __mmask16 lanes = static_cast<__mmask16>((1U << rows.lanes) - 1U);
#pragma GCC unroll 8
    for (int r = 0; r < Rows; r += Parts) {
        const __m512 total = Parts == 2 ? _mm512_add_ps(sums[r], sums[r + 1]) : sums[r];
        _mm512_mask_storeu_ps(out + static_cast<std::size_t>(r / Parts) * rows.outStride, lanes, total);
    }
}

// `Chains` sums a row: one for a tile of many rows, whose rows' vpdpbusd keep the processor busy
// while each waits for the one before it; eight for one or two rows (a generated token, in one part
// or two), where a row alone would make every vpdpbusd of an activation group wait for the one
// before it (each takes a few cycles): each word's low and high nibbles then get sums of their own,
// added up once the group is done, and a core streams the weights as fast as memory gives them.
// Integer sums: exact in any order, so every tile gives the same totals.
template <int Rows, int Parts, int Chains>
ORVALEN_TARGET_AVX512_VNNI void tileAvx512Vnni(const BlockRows& rows, int row, float* out) {
    const TileSources<Rows> source(rows, row);
    const __m512i lowNibbles = _mm512_set1_epi8(0x0f);
    __m512 sums[Rows];
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r) {
        sums[r] = _mm512_setzero_ps();
    }
    for (int group = 0; group < source.groups; ++group) {
        const __m512 weightScales =
            bfloat16x16(source.scales + static_cast<std::size_t>(group) * kPackedRows);
        const __m512 weightBiases =
            bfloat16x16(source.biases + static_cast<std::size_t>(group) * kPackedRows);
        for (int sub = 0; sub < source.perWeightGroup; ++sub) {
            const int activationGroup = group * source.perWeightGroup + sub;
            const int firstWord = activationGroup * kWordsPerGroup;
            __m512i chains[Rows][Chains];
#pragma GCC unroll 8
            for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 8
                for (int c = 0; c < Chains; ++c) {
                    chains[r][c] = _mm512_setzero_si512();
                }
            }
#pragma GCC unroll 4
            for (int w = 0; w < kWordsPerGroup; ++w) {
                const int word = firstWord + w;
                const __m512i both =
                    _mm512_loadu_si512(source.words + static_cast<std::size_t>(word) * kPackedRows);
                const __m512i low = _mm512_and_si512(both, lowNibbles);
                const __m512i high = _mm512_and_si512(_mm512_srli_epi16(both, 4), lowNibbles);
                const std::size_t at = static_cast<std::size_t>(word) * kValuesPerWord;
#pragma GCC unroll 8
                for (int r = 0; r < Rows; ++r) {
                    __m512i& lowSums = chains[r][(2 * w) % Chains];
                    lowSums = _mm512_dpbusd_epi32(lowSums, low, broadcast4(source.values[r] + at));
                    __m512i& highSums = chains[r][(2 * w + 1) % Chains];
                    highSums = _mm512_dpbusd_epi32(highSums, high, broadcast4(source.values[r] + at + 4));
                }
            }
#pragma GCC unroll 8
            for (int r = 0; r < Rows; ++r) {
                __m512i totals = chains[r][0];
#pragma GCC unroll 8
                for (int c = 1; c < Chains; ++c) {
                    totals = _mm512_add_epi32(totals, chains[r][c]);
                }
                const __m512 scale =
                    _mm512_mul_ps(weightScales, _mm512_set1_ps(source.rowScales[r][activationGroup]));
                sums[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(totals), scale, sums[r]);
                sums[r] = _mm512_fmadd_ps(weightBiases, _mm512_set1_ps(source.rowSums[r][activationGroup]),
                                          sums[r]);
            }
        }
    }
    storeSums<Rows, Parts>(rows, out, sums);
}

using TileFunction = void (*)(const BlockRows&, int, float*);

TileFunction chosenTile(int parts, int count) {
    constexpr int kFew = 2 * kWordsPerGroup;
    if (parts == 2) {
        constexpr TileFunction kTiles[] = {tileAvx512Vnni<2, 2, kFew>, tileAvx512Vnni<4, 2, 1>,
                                           tileAvx512Vnni<6, 2, 1>, tileAvx512Vnni<8, 2, 1>};
        return kTiles[count / 2 - 1];
    }
    constexpr TileFunction kTiles[] = {tileAvx512Vnni<1, 1, kFew>, tileAvx512Vnni<2, 1, kFew>,
                                       tileAvx512Vnni<3, 1, 1>,    tileAvx512Vnni<4, 1, 1>,
                                       tileAvx512Vnni<5, 1, 1>,    tileAvx512Vnni<6, 1, 1>,
                                       tileAvx512Vnni<7, 1, 1>,    tileAvx512Vnni<8, 1, 1>};
    return kTiles[count - 1];
}

}  // namespace

void avx512Vnni(const BlockRows& rows) {
    for (int row = rows.firstRow; row < rows.endRow; row += kTileRows) {
        const int count = std::min(kTileRows, rows.endRow - row);
        float* out =
            rows.out + static_cast<std::size_t>((row - rows.firstRow) / rows.x.parts) * rows.outStride;
        chosenTile(rows.x.parts, count)(rows, row, out);
    }
}

}  // namespace orvalen::bridge_kernels::int8_tiles
