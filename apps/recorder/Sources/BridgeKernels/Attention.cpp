#include "Attention.h"

#include <BridgeKernels/AttentionPaths.h>
#include <BridgeKernels/KernelPaths.h>
#include <Kernels/MatrixProduct.h>
#include <Kernels/ScratchMemory.h>
#include <Kernels/Softmax.h>
#include <Kernels/ThreadCount.h>
#include <Kernels/VectorMath.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace orvalen::bridge_kernels {

namespace {

using gliner2::kernels::Activation;
using gliner2::kernels::Threading;
using gliner2::kernels::WeightRows;

constexpr int kBlockQueries = 32;
constexpr int kFewQueries = 4;  // up to this many queries take attendFewQueries()

std::size_t keyHeadStride(const AttentionInput& input) {
    return input.keyHeadStride != 0
               ? input.keyHeadStride
               : static_cast<std::size_t>(input.keyLength) * static_cast<std::size_t>(input.headDim);
}

constexpr int kKeyBlock = 256;  // keys per task of attendFewQueries()
using attention_paths::BlockPart;
using attention_paths::kMostGrouped;

void blockPartPortable(const float* const* queries, int count, const float* keys, const float* values,
                       int first, int end, std::size_t width, float scale, BlockPart& part, float* weighted,
                       float* scores) {
    for (int p = 0; p < count; ++p) {
        float largest = -INFINITY;
        for (int j = first; j < end; ++j) {
            float dot = 0.0f;
            for (std::size_t c = 0; c < width; ++c) {
                dot += queries[p][c] * keys[static_cast<std::size_t>(j) * width + c];
            }
            scores[j - first] = dot * scale;
            largest = std::max(largest, scores[j - first]);
        }
        float total = 0.0f;
        float* sum = weighted + static_cast<std::size_t>(p) * width;
        std::fill(sum, sum + width, 0.0f);
        for (int j = first; j < end; ++j) {
            const float e = std::exp(scores[j - first] - largest);
            total += e;
            for (std::size_t c = 0; c < width; ++c) {
                sum[c] += e * values[static_cast<std::size_t>(j) * width + c];
            }
        }
        part.largest[p] = largest;
        part.total[p] = total;
    }
}

// The scores of keys [first, first + Keys) for Heads query heads: Keys × Heads independent sums, so
// that the multiply-adds do not wait for each other (one sum at a time waited four cycles a step).
template <int Keys, int Heads>
__attribute__((target("avx2,fma"))) void scoresAvx2(const float* const* queries, const float* keys, int first,
                                                    std::size_t width, float scale, float* scores,
                                                    int keysInBlock, int blockFirst) {
    __m256 dots[Keys][Heads];
#pragma GCC unroll 8
    for (int key = 0; key < Keys; ++key) {
#pragma GCC unroll 4
        for (int p = 0; p < Heads; ++p) {
            dots[key][p] = _mm256_setzero_ps();
        }
    }
    const float* row = keys + static_cast<std::size_t>(first) * width;
    for (std::size_t c = 0; c < width; c += 8) {
        __m256 key[Keys];
#pragma GCC unroll 2
        for (int k = 0; k < Keys; ++k) {
            key[k] = _mm256_loadu_ps(row + static_cast<std::size_t>(k) * width + c);
        }
#pragma GCC unroll 4
        for (int p = 0; p < Heads; ++p) {
            const __m256 query = _mm256_loadu_ps(queries[p] + c);
#pragma GCC unroll 2
            for (int k = 0; k < Keys; ++k) {
                dots[k][p] = _mm256_fmadd_ps(query, key[k], dots[k][p]);
            }
        }
    }
#pragma GCC unroll 2
    for (int k = 0; k < Keys; ++k) {
#pragma GCC unroll 4
        for (int p = 0; p < Heads; ++p) {
            scores[static_cast<std::size_t>(p) * keysInBlock + (first + k - blockFirst)] =
                gliner2::kernels::sum8(dots[k][p]) * scale;
        }
    }
}

template <int Heads>
void keyScoresAvx2(const float* const* queries, const float* keys, int first, int end, std::size_t width,
                   float scale, float* scores) {
    int j = first;
    for (; j + 2 <= end; j += 2) {
        scoresAvx2<2, Heads>(queries, keys, j, width, scale, scores, end - first, first);
    }
    if (j < end) {
        scoresAvx2<1, Heads>(queries, keys, j, width, scale, scores, end - first, first);
    }
}

__attribute__((target("avx2,fma"))) void blockPartAvx2(const float* const* queries, int count,
                                                       const float* keys, const float* values, int first,
                                                       int end, std::size_t width, float scale,
                                                       BlockPart& part, float* weighted, float* scores) {
    const int keysInBlock = end - first;
    // Scores: each key row read once for every four query heads of the group.
    using KeyScores = void (*)(const float* const*, const float*, int, int, std::size_t, float, float*);
    constexpr KeyScores kKeyScores[] = {keyScoresAvx2<1>, keyScoresAvx2<2>, keyScoresAvx2<3>,
                                        keyScoresAvx2<4>};
    for (int p0 = 0; p0 < count; p0 += 4) {
        kKeyScores[std::min(4, count - p0) - 1](queries + p0, keys, first, end, width, scale,
                                                scores + static_cast<std::size_t>(p0) * keysInBlock);
    }
    for (int p = 0; p < count; ++p) {
        float* row = scores + static_cast<std::size_t>(p) * keysInBlock;
        const float largest = *std::max_element(row, row + keysInBlock);
        const __m256 shift = _mm256_set1_ps(largest);
        __m256 total = _mm256_setzero_ps();
        int j = 0;
        for (; j + 8 <= keysInBlock; j += 8) {
            const __m256 e = gliner2::kernels::exp8(_mm256_sub_ps(_mm256_loadu_ps(row + j), shift));
            _mm256_storeu_ps(row + j, e);
            total = _mm256_add_ps(total, e);
        }
        float sum = gliner2::kernels::sum8(total);
        for (; j < keysInBlock; ++j) {
            row[j] = std::exp(row[j] - largest);
            sum += row[j];
        }
        part.largest[p] = largest;
        part.total[p] = sum;
    }
    // The weighted values, eight dimensions at a time over the block's keys, all heads at once.
    for (std::size_t c = 0; c < width; c += 8) {
        for (int p0 = 0; p0 < count; p0 += 4) {
            const int heads = std::min(4, count - p0);
            __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
            const float* s0 = scores + static_cast<std::size_t>(p0) * keysInBlock;
            for (int j = 0; j < keysInBlock; ++j) {
                const __m256 value =
                    _mm256_loadu_ps(values + static_cast<std::size_t>(first + j) * width + c);
                a0 = _mm256_fmadd_ps(_mm256_set1_ps(s0[j]), value, a0);
                if (heads > 1) {
                    a1 = _mm256_fmadd_ps(_mm256_set1_ps(s0[keysInBlock + j]), value, a1);
                }
                if (heads > 2) {
                    a2 = _mm256_fmadd_ps(_mm256_set1_ps(s0[2 * keysInBlock + j]), value, a2);
                }
                if (heads > 3) {
                    a3 = _mm256_fmadd_ps(_mm256_set1_ps(s0[3 * keysInBlock + j]), value, a3);
                }
            }
            const __m256 sums[4] = {a0, a1, a2, a3};
            for (int p = 0; p < heads; ++p) {
                _mm256_storeu_ps(weighted + static_cast<std::size_t>(p0 + p) * width + c, sums[p]);
            }
        }
    }
}

// Attention of a few queries (generating tokens), split over blocks of keys so that every thread
// has work ("flash decoding"): a task takes one key head, one query position and one block of keys,
// for all the query heads reading that key head, so each key and value is read once. The blocks'
// parts are then combined per head: out = Σ_b e^(m_b − M) · weighted_b / Σ_b e^(m_b − M) · total_b.
void attendFewQueries(const AttentionInput& input, float* out) {
    // A few queries' products are too short for bfloat16 to pay: avx512-bf16 takes avx512's here.
    const Path path = pathOf(input.kernel);
    const bool avx512 = (path == Path::avx512 || path == Path::avx512Bf16) && input.headDim % 16 == 0;
    const bool avx2 = path != Path::portable && input.headDim % 8 == 0;
    const std::size_t width = static_cast<std::size_t>(input.headDim);
    const std::size_t stride = keyHeadStride(input);
    const int perKeyHead = input.heads / input.keyHeads;
    const int offset = input.causal ? input.keyLength - input.queryLength : 0;
    const int blocks = (input.keyLength + kKeyBlock - 1) / kKeyBlock;
    const int tasks = input.keyHeads * input.queryLength * blocks;
    std::vector<BlockPart> parts(static_cast<std::size_t>(tasks) *
                                 ((perKeyHead + kMostGrouped - 1) / kMostGrouped));
    std::vector<float> weighted(static_cast<std::size_t>(tasks) * perKeyHead * width, 0.0f);
    const int groups = (perKeyHead + kMostGrouped - 1) / kMostGrouped;
    gliner2::kernels::parallelFor(tasks * groups, [&](int index) {
        const int task = index / groups;
        const int group = index % groups;
        const int keyHead = task / (input.queryLength * blocks);
        const int query = (task / blocks) % input.queryLength;
        const int block = task % blocks;
        const int visible = input.causal ? offset + query + 1 : input.keyLength;
        const int first = block * kKeyBlock;
        const int end = std::min(visible, first + kKeyBlock);
        const int firstHead = group * kMostGrouped;
        const int count = std::min(kMostGrouped, perKeyHead - firstHead);
        BlockPart& part = parts[static_cast<std::size_t>(task) * groups + group];
        float* sums = weighted.data() + (static_cast<std::size_t>(task) * perKeyHead + firstHead) * width;
        if (end <= first) {
            std::fill(part.largest, part.largest + count, -INFINITY);
            std::fill(part.total, part.total + count, 0.0f);
            return;
        }
        const float* queries[kMostGrouped];
        for (int p = 0; p < count; ++p) {
            const int head = keyHead * perKeyHead + firstHead + p;
            queries[p] = input.queries + (static_cast<std::size_t>(head) * input.queryLength + query) * width;
        }
        float* scores = gliner2::kernels::scratch(gliner2::kernels::ScratchSlot::attentionScores,
                                                  static_cast<std::size_t>(count) * kKeyBlock);
        const float* keys = input.keys + static_cast<std::size_t>(keyHead) * stride;
        const float* values = input.values + static_cast<std::size_t>(keyHead) * stride;
        if (avx512) {
            attention_paths::blockPartAvx512(queries, count, keys, values, first, end, width, input.scale,
                                             part, sums, scores);
        } else if (avx2) {
            blockPartAvx2(queries, count, keys, values, first, end, width, input.scale, part, sums, scores);
        } else {
            blockPartPortable(queries, count, keys, values, first, end, width, input.scale, part, sums,
                              scores);
        }
    });
    for (int head = 0; head < input.heads; ++head) {
        const int keyHead = head / perKeyHead;
        const int within = head % perKeyHead;
        for (int query = 0; query < input.queryLength; ++query) {
            const int firstTask = (keyHead * input.queryLength + query) * blocks;
            const auto partOf = [&](int block) -> const BlockPart& {
                return parts[static_cast<std::size_t>(firstTask + block) * groups + within / kMostGrouped];
            };
            float largest = -INFINITY;
            for (int block = 0; block < blocks; ++block) {
                largest = std::max(largest, partOf(block).largest[within % kMostGrouped]);
            }
            float* target = out + (static_cast<std::size_t>(head) * input.queryLength + query) * width;
            std::fill(target, target + width, 0.0f);
            float total = 0.0f;
            for (int block = 0; block < blocks; ++block) {
                const BlockPart& part = partOf(block);
                const float blockTotal = part.total[within % kMostGrouped];
                if (blockTotal == 0.0f) {
                    continue;
                }
                const float factor = std::exp(part.largest[within % kMostGrouped] - largest);
                total += factor * blockTotal;
                const float* sums =
                    weighted.data() +
                    (static_cast<std::size_t>(firstTask + block) * perKeyHead + within) * width;
                for (std::size_t c = 0; c < width; ++c) {
                    target[c] += factor * sums[c];
                }
            }
            for (std::size_t c = 0; c < width; ++c) {
                target[c] /= total;
            }
        }
    }
}

// ---- many queries on AVX2: the products as register tiles ----
//
// A task takes one head and a block of kBlockRows queries. Its scores s = q · kᵀ · scale come in tiles
// of six queries by sixteen keys, the keys read from panels of sixteen (each key head's keys
// transposed once per call, [⌈keys / 16⌉][headDim][16]); each score row's softmax in place; then
// out = s · v in tiles of six queries by sixteen of the head's dimensions, the values read as they
// lie. Both products are the same tile: twelve accumulators, each step two loads of the right-hand
// side and six broadcasts of the left.

constexpr int kTileRows = 6;  // rows of a tile: 6 × 2 accumulators, 12 of the 16 registers
constexpr int kTileColumns = attention_paths::kScorePanel;  // columns of a tile: two vectors
constexpr int kBlockRows = 24;  // queries per task: their scores (24 × keys) stay in L2

// c[r][0, 16) = scale · Σ_k a[r][k] · b[k][0, 16) for r < Rows, the rows of a, b and c aStride,
// bStride and cStride floats apart.
template <int Rows>
__attribute__((target("avx2,fma"))) void tileAvx2(const float* a, std::size_t aStride, const float* b,
                                                  std::size_t bStride, int depth, float scale, float* c,
                                                  std::size_t cStride) {
    __m256 low[Rows];
    __m256 high[Rows];
#pragma GCC unroll 6
    for (int r = 0; r < Rows; ++r) {
        low[r] = _mm256_setzero_ps();
        high[r] = _mm256_setzero_ps();
    }
    for (int k = 0; k < depth; ++k) {
        const __m256 b0 = _mm256_loadu_ps(b + static_cast<std::size_t>(k) * bStride);
        const __m256 b1 = _mm256_loadu_ps(b + static_cast<std::size_t>(k) * bStride + 8);
#pragma GCC unroll 6
        for (int r = 0; r < Rows; ++r) {
            const __m256 x = _mm256_broadcast_ss(a + static_cast<std::size_t>(r) * aStride + k);
            low[r] = _mm256_fmadd_ps(x, b0, low[r]);
            high[r] = _mm256_fmadd_ps(x, b1, high[r]);
        }
    }
    const __m256 factor = _mm256_set1_ps(scale);
#pragma GCC unroll 6
    for (int r = 0; r < Rows; ++r) {
        _mm256_storeu_ps(c + static_cast<std::size_t>(r) * cStride, _mm256_mul_ps(low[r], factor));
        _mm256_storeu_ps(c + static_cast<std::size_t>(r) * cStride + 8, _mm256_mul_ps(high[r], factor));
    }
}

// The tiles of rows [0, rows) of a, six at a time.
void tilesAvx2(const float* a, std::size_t aStride, int rows, const float* b, std::size_t bStride, int depth,
               float scale, float* c, std::size_t cStride) {
    using Tile =
        void (*)(const float*, std::size_t, const float*, std::size_t, int, float, float*, std::size_t);
    constexpr Tile kTiles[kTileRows] = {tileAvx2<1>, tileAvx2<2>, tileAvx2<3>,
                                        tileAvx2<4>, tileAvx2<5>, tileAvx2<6>};
    for (int first = 0; first < rows; first += kTileRows) {
        kTiles[std::min(kTileRows, rows - first) - 1](a + static_cast<std::size_t>(first) * aStride, aStride,
                                                      b, bStride, depth, scale,
                                                      c + static_cast<std::size_t>(first) * cStride, cStride);
    }
}

// Heads of up to 64 values (the vision tower's): with the language model's 256, whose panels and
// score rows crowd L2, the tiles measured no faster than MatrixProduct (38-44 against 41-44
// GFLOP/s per processor-second on 8 threads, alternating), while the tower's heads went from 28-31
// to 35-41.
constexpr int kLargestTiledHead = 64;

bool takesTiles(const AttentionInput& input) {
    return pathOf(input.kernel) == Path::avx2 && input.headDim % kTileColumns == 0 &&
           input.headDim <= kLargestTiledHead;
}

void attendInTilesAvx2(const AttentionInput& input, float* out) {
    const std::size_t width = static_cast<std::size_t>(input.headDim);
    const std::size_t stride = keyHeadStride(input);
    const int keyTiles = (input.keyLength + kTileColumns - 1) / kTileColumns;
    const std::size_t panelFloats = width * kTileColumns;
    // The keys in panels of sixteen, zero past the last key; kept for the calling thread's next call.
    // (A thread_local: the tasks below reach it through this pointer, not by its name, which would be
    // each helper's own.)
    thread_local std::vector<float> kept;
    kept.resize(static_cast<std::size_t>(input.keyHeads) * keyTiles * panelFloats);
    float* const panels = kept.data();
    gliner2::kernels::parallelFor(input.keyHeads * keyTiles, [&](int task) {
        const int keyHead = task / keyTiles;
        const int tile = task % keyTiles;
        const float* keys = input.keys + static_cast<std::size_t>(keyHead) * stride;
        float* panel = panels + static_cast<std::size_t>(task) * panelFloats;
        for (int column = 0; column < kTileColumns; ++column) {
            const int key = tile * kTileColumns + column;
            const float* row = keys + static_cast<std::size_t>(key) * width;
            for (std::size_t d = 0; d < width; ++d) {
                panel[d * kTileColumns + column] = key < input.keyLength ? row[d] : 0.0f;
            }
        }
    });
    gliner2::kernels::parallelFor(
        input.heads * attention_paths::queryBlocks(input, kBlockRows), [&](int task) {
            const attention_paths::QueryBlock block = attention_paths::queryBlock(input, kBlockRows, task);
            const auto [head, keyHead, first, rows, seen, scoreWidth] = block;
            const int seenTiles = static_cast<int>(scoreWidth / kTileColumns);
            float* scores = gliner2::kernels::scratch(gliner2::kernels::ScratchSlot::attentionScores,
                                                      static_cast<std::size_t>(rows) * scoreWidth);
            const float* queries =
                input.queries + (static_cast<std::size_t>(head) * input.queryLength + first) * width;
            const float* keyPanels = panels + static_cast<std::size_t>(keyHead) * keyTiles * panelFloats;
            for (int tile = 0; tile < seenTiles; ++tile) {
                tilesAvx2(queries, width, rows, keyPanels + static_cast<std::size_t>(tile) * panelFloats,
                          kTileColumns, input.headDim, input.scale,
                          scores + static_cast<std::size_t>(tile) * kTileColumns, scoreWidth);
            }
            for (int row = 0; row < rows; ++row) {
                float* rowScores = scores + static_cast<std::size_t>(row) * scoreWidth;
                const int visible = attention_paths::visibleKeys(input, block, row);
                gliner2::kernels::softmaxInPlace(rowScores, visible, true);
                std::fill(rowScores + visible, rowScores + scoreWidth, 0.0f);
            }
            const float* values = input.values + static_cast<std::size_t>(keyHead) * stride;
            float* target = out + (static_cast<std::size_t>(head) * input.queryLength + first) * width;
            for (std::size_t column = 0; column < width; column += kTileColumns) {
                tilesAvx2(scores, scoreWidth, rows, values + column, width, seen, 1.0f, target + column,
                          width);
            }
        });
}

}  // namespace

bool isSupported(const AttentionInput& input) {
    return input.heads > 0 && input.keyHeads > 0 && input.heads % input.keyHeads == 0 &&
           input.queryLength >= 0 && input.keyLength >= (input.causal ? input.queryLength : 1) &&
           input.headDim > 0 && input.scale > 0.0f;
}

void attention(const AttentionInput& input, float* out) {
    if (!isSupported(input) || input.queryLength == 0) {
        return;
    }
    if (input.queryLength <= kFewQueries) {
        return attendFewQueries(input, out);
    }
    const Path path = pathOf(input.kernel);
    if (path == Path::avx512Bf16 && input.headDim % kTileColumns == 0) {
        return attention_paths::inTilesAvx512Bf16(input, out);
    }
    if (path == Path::avx512 && input.headDim % kTileColumns == 0) {
        return attention_paths::inTilesAvx512(input, out);
    }
    if (takesTiles(input)) {
        return attendInTilesAvx2(input, out);
    }
    const std::size_t stride = keyHeadStride(input);
    const bool avx2 = path != Path::portable;
    const std::size_t keyLength = static_cast<std::size_t>(input.keyLength);
    const std::size_t width = static_cast<std::size_t>(input.headDim);
    // The values transposed, one [headDim, keyLength] block per key head: out = p · v is then a
    // product with weight rows, as MatrixProduct takes it.
    std::vector<float> valuesByDim(static_cast<std::size_t>(input.keyHeads) * width * keyLength);
    gliner2::kernels::parallelFor(input.keyHeads, [&](int keyHead) {
        const float* source = input.values + static_cast<std::size_t>(keyHead) * stride;
        float* target = valuesByDim.data() + static_cast<std::size_t>(keyHead) * width * keyLength;
        for (std::size_t j = 0; j < keyLength; ++j) {
            for (std::size_t c = 0; c < width; ++c) {
                target[c * keyLength + j] = source[j * width + c];
            }
        }
    });
    const int blocks = (input.queryLength + kBlockQueries - 1) / kBlockQueries;
    const int perKeyHead = input.heads / input.keyHeads;
    // Causal: the keys before the first query's token.
    const int offset = input.causal ? input.keyLength - input.queryLength : 0;
    gliner2::kernels::parallelFor(input.heads * blocks, [&](int task) {
        const int head = task / blocks;
        const int first = (task % blocks) * kBlockQueries;
        const int rows = std::min(kBlockQueries, input.queryLength - first);
        const int seen =
            input.causal ? offset + first + rows : input.keyLength;  // keys the block's last query sees
        const int keyHead = head / perKeyHead;
        const float* queries =
            input.queries + (static_cast<std::size_t>(head) * input.queryLength + first) * width;
        const float* keys = input.keys + static_cast<std::size_t>(keyHead) * stride;
        float* scores = gliner2::kernels::scratch(gliner2::kernels::ScratchSlot::attentionScores,
                                                  static_cast<std::size_t>(rows) * seen);
        const WeightRows keyRows{keys, width, seen};
        gliner2::kernels::multiplyTransposed(queries, width, rows, input.headDim, {&keyRows, 1},
                                             Activation::none, scores, static_cast<std::size_t>(seen),
                                             Threading::callingThread);
        for (int row = 0; row < rows; ++row) {
            float* rowScores = scores + static_cast<std::size_t>(row) * seen;
            const int visible = input.causal ? offset + first + row + 1 : seen;
            for (int j = 0; j < visible; ++j) {
                rowScores[j] *= input.scale;
            }
            gliner2::kernels::softmaxInPlace(rowScores, visible, avx2);
            std::fill(rowScores + visible, rowScores + seen, 0.0f);
        }
        const WeightRows valueRows{valuesByDim.data() + static_cast<std::size_t>(keyHead) * width * keyLength,
                                   keyLength, input.headDim};
        float* target = out + (static_cast<std::size_t>(head) * input.queryLength + first) * width;
        gliner2::kernels::multiplyTransposed(scores, static_cast<std::size_t>(seen), rows, seen,
                                             {&valueRows, 1}, Activation::none, target, width,
                                             Threading::callingThread);
    });
}

}  // namespace orvalen::bridge_kernels
