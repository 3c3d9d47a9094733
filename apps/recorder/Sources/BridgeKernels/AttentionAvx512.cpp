// AttentionAvx512.cpp: attention of many queries on the avx512 path (Attention.h), for head sizes that
// are a multiple of 16: both products as register tiles of up to twelve queries by 32 keys (or value
// dimensions), two registers of sixteen each, 24 accumulators. Each key head's keys are transposed
// once per call into panels of sixteen ([⌈keys / 16⌉][headDim][16]); the values are read as they lie.
// A task takes one head and a block of queries: its scores, each row's softmax in place (exp sixteen
// at a time, VectorMath512.h), then the weighted values.
#include <BridgeKernels/AttentionPaths.h>
#include <BridgeKernels/KernelPaths.h>
#include <BridgeKernels/ScoreTiles512.h>
#include <BridgeKernels/VectorMath512.h>
#include <Kernels/ScratchMemory.h>
#include <Kernels/ThreadCount.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvalen::bridge_kernels::attention_paths {

namespace {

constexpr int kTileRows = 12;
constexpr int kPanel = kScorePanel;  // keys of a panel, floats of a register
constexpr int kTileColumns = 32;     // two registers
// Queries per task: their scores stay in L2 beside the keys they read (24 rows of 2,900 keys: 280 KiB).
constexpr int kBlockRows = 24;

// c[r][0, columns) = scale · Σ_k a[r][k] · b(k)[0, columns) for r < Rows, where b(k) is b0's row k
// for columns 0 … 15 and b1's for 16 … 31 (columns ≤ 32; b1 unused when columns ≤ 16).
template <int Rows>
ORVALEN_TARGET_AVX512 void tileAvx512(const float* a, std::size_t aStride, const float* b0, const float* b1,
                                      std::size_t bStride, int depth, float scale, float* c,
                                      std::size_t cStride, int columns) {
    __m512 low[Rows];
    __m512 high[Rows];
    clearTile(low, high);
    if (columns > kPanel) {
        for (int k = 0; k < depth; ++k) {
            const __m512 w0 = _mm512_loadu_ps(b0 + static_cast<std::size_t>(k) * bStride);
            const __m512 w1 = _mm512_loadu_ps(b1 + static_cast<std::size_t>(k) * bStride);
#pragma GCC unroll 12
            for (int r = 0; r < Rows; ++r) {
                const __m512 x = _mm512_set1_ps(a[static_cast<std::size_t>(r) * aStride + k]);
                low[r] = _mm512_fmadd_ps(x, w0, low[r]);
                high[r] = _mm512_fmadd_ps(x, w1, high[r]);
            }
        }
    } else {
        for (int k = 0; k < depth; ++k) {
            const __m512 w0 = _mm512_loadu_ps(b0 + static_cast<std::size_t>(k) * bStride);
#pragma GCC unroll 12
            for (int r = 0; r < Rows; ++r) {
                low[r] =
                    _mm512_fmadd_ps(_mm512_set1_ps(a[static_cast<std::size_t>(r) * aStride + k]), w0, low[r]);
            }
        }
    }
    storeTile(low, high, scale, c, cStride, columns);
}

using Tile = void (*)(const float*, std::size_t, const float*, const float*, std::size_t, int, float, float*,
                      std::size_t, int);

// The tiles of rows [0, rows) of a, twelve at a time.
void tilesAvx512(const float* a, std::size_t aStride, int rows, const float* b0, const float* b1,
                 std::size_t bStride, int depth, float scale, float* c, std::size_t cStride, int columns) {
    constexpr Tile kTiles[kTileRows] = {tileAvx512<1>, tileAvx512<2>,  tileAvx512<3>,  tileAvx512<4>,
                                        tileAvx512<5>, tileAvx512<6>,  tileAvx512<7>,  tileAvx512<8>,
                                        tileAvx512<9>, tileAvx512<10>, tileAvx512<11>, tileAvx512<12>};
    for (int first = 0; first < rows; first += kTileRows) {
        kTiles[std::min(kTileRows, rows - first) - 1](
            a + static_cast<std::size_t>(first) * aStride, aStride, b0, b1, bStride, depth, scale,
            c + static_cast<std::size_t>(first) * cStride, cStride, columns);
    }
}

// row[j] ← e^(row[j] − shift) for j < count; their sum.
ORVALEN_TARGET_AVX512 float exponentialsAvx512(float* row, int count, float shift) {
    const __m512 shifts = _mm512_set1_ps(shift);
    __m512 total = _mm512_setzero_ps();
    for (int j = 0; j < count; j += 16) {
        const __mmask16 lanes = firstLanes16(count - j);
        const __m512 value =
            _mm512_maskz_mov_ps(lanes, exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(lanes, row + j), shifts)));
        _mm512_mask_storeu_ps(row + j, lanes, value);
        total = _mm512_add_ps(total, value);
    }
    return _mm512_reduce_add_ps(total);
}

// The scores of keys [first, first + Keys) for Heads query heads: Keys × Heads sums sixteen lanes wide.
template <int Keys, int Heads>
ORVALEN_TARGET_AVX512 void keyScoresAvx512(const float* const* queries, const float* keys, int first,
                                           std::size_t width, float scale, float* scores, int keysInBlock,
                                           int blockFirst) {
    __m512 dots[Keys][Heads];
#pragma GCC unroll 4
    for (int k = 0; k < Keys; ++k) {
#pragma GCC unroll 4
        for (int p = 0; p < Heads; ++p) {
            dots[k][p] = _mm512_setzero_ps();
        }
    }
    const float* row = keys + static_cast<std::size_t>(first) * width;
    for (std::size_t c = 0; c < width; c += 16) {
        __m512 key[Keys];
#pragma GCC unroll 4
        for (int k = 0; k < Keys; ++k) {
            key[k] = _mm512_loadu_ps(row + static_cast<std::size_t>(k) * width + c);
        }
#pragma GCC unroll 4
        for (int p = 0; p < Heads; ++p) {
            const __m512 query = _mm512_loadu_ps(queries[p] + c);
#pragma GCC unroll 4
            for (int k = 0; k < Keys; ++k) {
                dots[k][p] = _mm512_fmadd_ps(query, key[k], dots[k][p]);
            }
        }
    }
#pragma GCC unroll 4
    for (int k = 0; k < Keys; ++k) {
#pragma GCC unroll 4
        for (int p = 0; p < Heads; ++p) {
            scores[static_cast<std::size_t>(p) * keysInBlock + (first + k - blockFirst)] =
                _mm512_reduce_add_ps(dots[k][p]) * scale;
        }
    }
}

template <int Heads>
void blockScoresAvx512(const float* const* queries, const float* keys, int first, int end, std::size_t width,
                       float scale, float* scores) {
    int j = first;
    for (; j + 4 <= end; j += 4) {
        keyScoresAvx512<4, Heads>(queries, keys, j, width, scale, scores, end - first, first);
    }
    for (; j < end; ++j) {
        keyScoresAvx512<1, Heads>(queries, keys, j, width, scale, scores, end - first, first);
    }
}

// The weighted values of `heads` (≤ 4) query heads over the block's keys, sixteen dimensions at a time.
ORVALEN_TARGET_AVX512 void weightedValuesAvx512(const float* scores, int keysInBlock, int heads,
                                                const float* values, int first, std::size_t width,
                                                float* weighted) {
    for (std::size_t c = 0; c < width; c += 16) {
        __m512 sums[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
        for (int j = 0; j < keysInBlock; ++j) {
            const __m512 value = _mm512_loadu_ps(values + static_cast<std::size_t>(first + j) * width + c);
#pragma GCC unroll 4
            for (int p = 0; p < 4; ++p) {
                if (p < heads) {
                    sums[p] =
                        _mm512_fmadd_ps(_mm512_set1_ps(scores[static_cast<std::size_t>(p) * keysInBlock + j]),
                                        value, sums[p]);
                }
            }
        }
#pragma GCC unroll 4
        for (int p = 0; p < 4; ++p) {
            if (p < heads) {
                _mm512_storeu_ps(weighted + static_cast<std::size_t>(p) * width + c, sums[p]);
            }
        }
    }
}

}  // namespace

ORVALEN_TARGET_AVX512 void softmaxRowAvx512(float* row, int visible, int width) {
    __m512 highest = _mm512_set1_ps(-INFINITY);
    for (int j = 0; j < visible; j += 16) {
        highest = _mm512_mask_max_ps(highest, firstLanes16(visible - j), highest, _mm512_loadu_ps(row + j));
    }
    const float total = exponentialsAvx512(row, visible, _mm512_reduce_max_ps(highest));
    const __m512 inverse = _mm512_set1_ps(1.0f / total);
    for (int j = 0; j < visible; j += 16) {
        const __mmask16 lanes = firstLanes16(visible - j);
        _mm512_mask_storeu_ps(row + j, lanes, _mm512_mul_ps(_mm512_maskz_loadu_ps(lanes, row + j), inverse));
    }
    std::fill(row + visible, row + width, 0.0f);
}

void blockPartAvx512(const float* const* queries, int count, const float* keys, const float* values,
                     int first, int end, std::size_t width, float scale, BlockPart& part, float* weighted,
                     float* scores) {
    const int keysInBlock = end - first;
    using BlockScores = void (*)(const float* const*, const float*, int, int, std::size_t, float, float*);
    constexpr BlockScores kBlockScores[] = {blockScoresAvx512<1>, blockScoresAvx512<2>, blockScoresAvx512<3>,
                                            blockScoresAvx512<4>};
    for (int p0 = 0; p0 < count; p0 += 4) {
        kBlockScores[std::min(4, count - p0) - 1](queries + p0, keys, first, end, width, scale,
                                                  scores + static_cast<std::size_t>(p0) * keysInBlock);
    }
    for (int p = 0; p < count; ++p) {
        float* row = scores + static_cast<std::size_t>(p) * keysInBlock;
        part.largest[p] = *std::max_element(row, row + keysInBlock);
        part.total[p] = exponentialsAvx512(row, keysInBlock, part.largest[p]);
    }
    for (int p0 = 0; p0 < count; p0 += 4) {
        weightedValuesAvx512(scores + static_cast<std::size_t>(p0) * keysInBlock, keysInBlock,
                             std::min(4, count - p0), values, first, width,
                             weighted + static_cast<std::size_t>(p0) * width);
    }
}

void inTilesAvx512(const AttentionInput& input, float* out) {
    const std::size_t width = static_cast<std::size_t>(input.headDim);
    const std::size_t stride =
        input.keyHeadStride != 0 ? input.keyHeadStride : static_cast<std::size_t>(input.keyLength) * width;
    const int keyPanels = (input.keyLength + kPanel - 1) / kPanel;
    const std::size_t panelFloats = width * kPanel;
    // The keys in panels of sixteen, zero past the last key; kept for the calling thread's next call.
    // (A thread_local: the tasks below reach it through this pointer, not by its name, which would be
    // each helper's own.)
    thread_local std::vector<float> kept;
    kept.resize(static_cast<std::size_t>(input.keyHeads) * keyPanels * panelFloats);
    float* const panels = kept.data();
    gliner2::kernels::parallelFor(input.keyHeads * keyPanels, [&](int task) {
        const int keyHead = task / keyPanels;
        const int tile = task % keyPanels;
        const float* keys = input.keys + static_cast<std::size_t>(keyHead) * stride;
        float* panel = panels + static_cast<std::size_t>(task) * panelFloats;
        for (int column = 0; column < kPanel; ++column) {
            const int key = tile * kPanel + column;
            const float* row = keys + static_cast<std::size_t>(key) * width;
            for (std::size_t d = 0; d < width; ++d) {
                panel[d * kPanel + column] = key < input.keyLength ? row[d] : 0.0f;
            }
        }
    });
    gliner2::kernels::parallelFor(input.heads * queryBlocks(input, kBlockRows), [&](int task) {
        const QueryBlock block = queryBlock(input, kBlockRows, task);
        const auto [head, keyHead, first, rows, seen, scoreWidth] = block;
        const int seenPanels = static_cast<int>(scoreWidth / kPanel);
        float* scores = gliner2::kernels::scratch(gliner2::kernels::ScratchSlot::attentionScores,
                                                  static_cast<std::size_t>(rows) * scoreWidth);
        const float* queries =
            input.queries + (static_cast<std::size_t>(head) * input.queryLength + first) * width;
        const float* headPanels = panels + static_cast<std::size_t>(keyHead) * keyPanels * panelFloats;
        for (int panel = 0; panel < seenPanels; panel += 2) {
            const int columns = std::min(kTileColumns, (seenPanels - panel) * kPanel);
            const float* firstPanel = headPanels + static_cast<std::size_t>(panel) * panelFloats;
            tilesAvx512(queries, width, rows, firstPanel,
                        columns > kPanel ? firstPanel + panelFloats : firstPanel, kPanel, input.headDim,
                        input.scale, scores + static_cast<std::size_t>(panel) * kPanel, scoreWidth, columns);
        }
        for (int row = 0; row < rows; ++row) {
            softmaxRowAvx512(scores + static_cast<std::size_t>(row) * scoreWidth,
                             visibleKeys(input, block, row), static_cast<int>(scoreWidth));
        }
        const float* values = input.values + static_cast<std::size_t>(keyHead) * stride;
        float* target = out + (static_cast<std::size_t>(head) * input.queryLength + first) * width;
        for (std::size_t column = 0; column < width; column += kTileColumns) {
            const int columns = static_cast<int>(std::min<std::size_t>(kTileColumns, width - column));
            tilesAvx512(scores, scoreWidth, rows, values + column,
                        values + column + (columns > kPanel ? kPanel : 0), width, seen, 1.0f, target + column,
                        width, columns);
        }
    });
}

}  // namespace orvalen::bridge_kernels::attention_paths
