// AttentionAvx512Bf16.cpp: attention of many queries on the avx512-bf16 path (Attention.h), for head
// sizes that are a multiple of 16: both products in bfloat16 dot products (vdpbf16ps, float32 sums),
// as register tiles of up to twelve queries by 32 keys (or value dimensions), 24 accumulators.
//   scores = q · kᵀ · scale   the queries rounded once a task, the keys once a call into panels of
//                             sixteen keys, each word a pair of a key's neighbouring dimensions
//                             ([⌈keys / 16⌉][headDim / 2][16]);
//   out = p · v               each row's softmax in float32, its weights then rounded once, the values
//                             once a call into panels of sixteen dimensions, each word the same
//                             dimension of two neighbouring keys ([headDim / 16][⌈keys / 2⌉][16]).
// Every factor is rounded to nearest (ties to even) to 8 significant bits, once: each product's terms
// move by at most 2^-7 of themselves (PathCheck.h).
#include <BridgeKernels/AttentionPaths.h>
#include <BridgeKernels/FloatTiles.h>
#include <BridgeKernels/KernelPaths.h>
#include <BridgeKernels/ScoreTiles512.h>
#include <BridgeKernels/VectorMath512.h>
#include <Kernels/ScratchMemory.h>
#include <Kernels/ThreadCount.h>

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvalen::bridge_kernels::attention_paths {

namespace {

using float_tiles::pairsOf;
using float_tiles::roundPairsAvx512Bf16;

constexpr int kTileRows = 12;
constexpr int kPanel = kScorePanel;  // keys (or dimensions) of a panel, words of a register
constexpr int kTileColumns = 32;     // two registers
constexpr int kBlockRows = 24;       // queries per task, as the float32 tiles take them

// c[r][0, columns) = scale · Σ_k a[r][k] · b(k)[0, columns) for r < Rows, where a's words and b's lanes
// hold pairs of bfloat16 and b(k) is b0's step k (sixteen words) for columns 0 … 15, b1's for 16 … 31
// (columns ≤ 32; b1 unused when columns ≤ 16).
template <int Rows>
ORVALEN_TARGET_AVX512_BF16 void tileAvx512Bf16(const std::uint32_t* a, std::size_t aStride,
                                               const std::uint32_t* b0, const std::uint32_t* b1, int depth,
                                               float scale, float* c, std::size_t cStride, int columns) {
    __m512 low[Rows];
    __m512 high[Rows];
    clearTile(low, high);
    if (columns > kPanel) {
        for (int k = 0; k < depth; ++k) {
            const __m512bh w0 =
                reinterpret_cast<__m512bh>(_mm512_loadu_si512(b0 + static_cast<std::size_t>(k) * kPanel));
            const __m512bh w1 =
                reinterpret_cast<__m512bh>(_mm512_loadu_si512(b1 + static_cast<std::size_t>(k) * kPanel));
#pragma GCC unroll 12
            for (int r = 0; r < Rows; ++r) {
                const __m512bh x = reinterpret_cast<__m512bh>(
                    _mm512_set1_epi32(static_cast<int>(a[static_cast<std::size_t>(r) * aStride + k])));
                low[r] = _mm512_dpbf16_ps(low[r], x, w0);
                high[r] = _mm512_dpbf16_ps(high[r], x, w1);
            }
        }
    } else {
        for (int k = 0; k < depth; ++k) {
            const __m512bh w0 =
                reinterpret_cast<__m512bh>(_mm512_loadu_si512(b0 + static_cast<std::size_t>(k) * kPanel));
#pragma GCC unroll 12
            for (int r = 0; r < Rows; ++r) {
                const __m512bh x = reinterpret_cast<__m512bh>(
                    _mm512_set1_epi32(static_cast<int>(a[static_cast<std::size_t>(r) * aStride + k])));
                low[r] = _mm512_dpbf16_ps(low[r], x, w0);
            }
        }
    }
    storeTile(low, high, scale, c, cStride, columns);
}

using Tile = void (*)(const std::uint32_t*, std::size_t, const std::uint32_t*, const std::uint32_t*, int,
                      float, float*, std::size_t, int);

// The tiles of rows [0, rows) of a, twelve at a time.
void tilesAvx512Bf16(const std::uint32_t* a, std::size_t aStride, int rows, const std::uint32_t* b0,
                     const std::uint32_t* b1, int depth, float scale, float* c, std::size_t cStride,
                     int columns) {
    constexpr Tile kTiles[kTileRows] = {tileAvx512Bf16<1>,  tileAvx512Bf16<2>,  tileAvx512Bf16<3>,
                                        tileAvx512Bf16<4>,  tileAvx512Bf16<5>,  tileAvx512Bf16<6>,
                                        tileAvx512Bf16<7>,  tileAvx512Bf16<8>,  tileAvx512Bf16<9>,
                                        tileAvx512Bf16<10>, tileAvx512Bf16<11>, tileAvx512Bf16<12>};
    for (int first = 0; first < rows; first += kTileRows) {
        kTiles[std::min(kTileRows, rows - first) - 1](
            a + static_cast<std::size_t>(first) * aStride, aStride, b0, b1, depth, scale,
            c + static_cast<std::size_t>(first) * cStride, cStride, columns);
    }
}

// Keys [key0, key0 + 16) of one key head (rows `width` floats, keyLength of them) as a panel: word
// [t][column] the pair of dimensions 2t and 2t + 1 of key key0 + column, zero past the last key.
// `pairs` is working memory of width / 2 words.
ORVALEN_TARGET_AVX512_BF16 void keyPanelAvx512Bf16(const float* keys, int key0, int keyLength, int width,
                                                   std::uint32_t* pairs, std::uint32_t* panel) {
    const int steps = width / 2;
    for (int column = 0; column < kPanel; ++column) {
        const int key = key0 + column;
        if (key < keyLength) {
            roundPairsAvx512Bf16(keys + static_cast<std::size_t>(key) * width, 0, width, 0, 1, pairs);
        } else {
            std::fill(pairs, pairs + steps, 0U);
        }
        for (int t = 0; t < steps; ++t) {
            panel[static_cast<std::size_t>(t) * kPanel + column] = pairs[t];
        }
    }
}

// Dimensions [dim0, dim0 + 16) of one key head's values (rows `width` floats) as a panel: word
// [pair][lane] dimension dim0 + lane of keys 2·pair (low half) and 2·pair + 1 (high half), zero past
// the keys.
ORVALEN_TARGET_AVX512_BF16 void valuePanelAvx512Bf16(const float* values, int keyLength, std::size_t width,
                                                     int dim0, std::uint32_t* panel) {
    const int keyPairs = pairsOf(keyLength);
    for (int pair = 0; pair < keyPairs; ++pair) {
        const int key = 2 * pair;
        const __m512 even = _mm512_loadu_ps(values + static_cast<std::size_t>(key) * width + dim0);
        const __m512 odd = key + 1 < keyLength
                               ? _mm512_loadu_ps(values + static_cast<std::size_t>(key + 1) * width + dim0)
                               : _mm512_setzero_ps();
        const __m512i low = _mm512_cvtepu16_epi32(reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(even)));
        const __m512i high = _mm512_cvtepu16_epi32(reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(odd)));
        _mm512_storeu_si512(panel + static_cast<std::size_t>(pair) * kPanel,
                            _mm512_or_si512(low, _mm512_slli_epi32(high, 16)));
    }
}

}  // namespace

void inTilesAvx512Bf16(const AttentionInput& input, float* out) {
    const int width = input.headDim;
    const std::size_t floats = static_cast<std::size_t>(width);
    const std::size_t stride =
        input.keyHeadStride != 0 ? input.keyHeadStride : static_cast<std::size_t>(input.keyLength) * floats;
    const int keyPanels = (input.keyLength + kPanel - 1) / kPanel;
    const std::size_t keyPanelWords = floats / 2 * kPanel;
    const int dimPanels = width / kPanel;
    const int keyPairs = pairsOf(input.keyLength);
    const std::size_t valuePanelWords = static_cast<std::size_t>(keyPairs) * kPanel;
    const std::size_t keyHeadKeyWords = static_cast<std::size_t>(keyPanels) * keyPanelWords;
    const std::size_t keyHeadValueWords = static_cast<std::size_t>(dimPanels) * valuePanelWords;
    // The keys' and values' panels, kept for the calling thread's next call. (A thread_local: the tasks
    // below reach it through this pointer, not by its name, which would be each helper's own.)
    thread_local std::vector<std::uint32_t> kept;
    kept.resize(static_cast<std::size_t>(input.keyHeads) * (keyHeadKeyWords + keyHeadValueWords));
    std::uint32_t* const keyWords = kept.data();
    std::uint32_t* const valueWords =
        kept.data() + static_cast<std::size_t>(input.keyHeads) * keyHeadKeyWords;
    gliner2::kernels::parallelFor(input.keyHeads * (keyPanels + dimPanels), [&](int task) {
        const int keyHead = task / (keyPanels + dimPanels);
        const int panel = task % (keyPanels + dimPanels);
        if (panel < keyPanels) {
            thread_local std::vector<std::uint32_t> pairs;
            pairs.resize(floats / 2);
            keyPanelAvx512Bf16(input.keys + static_cast<std::size_t>(keyHead) * stride, panel * kPanel,
                               input.keyLength, width, pairs.data(),
                               keyWords + keyHead * keyHeadKeyWords + panel * keyPanelWords);
        } else {
            const int dimPanel = panel - keyPanels;
            valuePanelAvx512Bf16(input.values + static_cast<std::size_t>(keyHead) * stride, input.keyLength,
                                 floats, dimPanel * kPanel,
                                 valueWords + keyHead * keyHeadValueWords + dimPanel * valuePanelWords);
        }
    });
    gliner2::kernels::parallelFor(input.heads * queryBlocks(input, kBlockRows), [&](int task) {
        const QueryBlock block = queryBlock(input, kBlockRows, task);
        const auto [head, keyHead, first, rows, seen, scoreWidth] = block;
        const int seenPanels = static_cast<int>(scoreWidth / kPanel);
        const int seenPairs = pairsOf(seen);
        float* scores = gliner2::kernels::scratch(gliner2::kernels::ScratchSlot::attentionScores,
                                                  static_cast<std::size_t>(rows) * scoreWidth);
        // The block's queries, then its softmax weights, as bfloat16 pairs.
        thread_local std::vector<std::uint32_t> rounded;
        rounded.resize(static_cast<std::size_t>(rows) * std::max<std::size_t>(floats / 2, seenPairs));
        roundPairsAvx512Bf16(
            input.queries + (static_cast<std::size_t>(head) * input.queryLength + first) * floats, floats,
            width, 0, rows, rounded.data());
        const std::uint32_t* headKeys = keyWords + keyHead * keyHeadKeyWords;
        for (int panel = 0; panel < seenPanels; panel += 2) {
            const int columns = std::min(kTileColumns, (seenPanels - panel) * kPanel);
            const std::uint32_t* firstPanel = headKeys + static_cast<std::size_t>(panel) * keyPanelWords;
            tilesAvx512Bf16(rounded.data(), floats / 2, rows, firstPanel,
                            columns > kPanel ? firstPanel + keyPanelWords : firstPanel, width / 2,
                            input.scale, scores + static_cast<std::size_t>(panel) * kPanel, scoreWidth,
                            columns);
        }
        for (int row = 0; row < rows; ++row) {
            softmaxRowAvx512(scores + static_cast<std::size_t>(row) * scoreWidth,
                             visibleKeys(input, block, row), static_cast<int>(scoreWidth));
        }
        roundPairsAvx512Bf16(scores, scoreWidth, seen, 0, rows, rounded.data());
        const std::uint32_t* headValues = valueWords + keyHead * keyHeadValueWords;
        float* target = out + (static_cast<std::size_t>(head) * input.queryLength + first) * floats;
        for (int column = 0; column < width; column += kTileColumns) {
            const int columns = std::min(kTileColumns, width - column);
            const std::uint32_t* firstPanel =
                headValues + static_cast<std::size_t>(column / kPanel) * valuePanelWords;
            tilesAvx512Bf16(rounded.data(), static_cast<std::size_t>(seenPairs), rows, firstPanel,
                            columns > kPanel ? firstPanel + valuePanelWords : firstPanel, seenPairs, 1.0f,
                            target + column, floats, columns);
        }
    });
}

}  // namespace orvalen::bridge_kernels::attention_paths
