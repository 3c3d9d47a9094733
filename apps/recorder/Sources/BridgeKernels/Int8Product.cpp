#include "Int8Product.h"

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

using gliner2::kernels::InstructionSet;

constexpr int kValuesPerWord = 8;
constexpr int kWordsPerGroup = kActivationGroup / kValuesPerWord;  // 4: summed in 16 bits, then widened
constexpr int kTileRows = 4;                                       // rows of rounded activations per tile
constexpr int kTaskRows = 64;   // rows of rounded activations per task (even: two parts stay together)
constexpr int kTaskBlocks = 8;  // blocks of eight weight rows per task
constexpr int kQuantizeRowsPerTask = 16;
constexpr float kLargestValue = 127.0f;
// The stored order of a group of eight activations: low nibbles (values 0, 2, 4, 6), then high.
constexpr int kStoredOrder[kValuesPerWord] = {0, 2, 4, 6, 1, 3, 5, 7};

float fromBfloat16(std::uint16_t bits) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

int dividedRoundingUp(int count, int by) {
    return (count + by - 1) / by;
}

}  // namespace

bool isPackable(const QuantizedMatrix& weights) {
    return weights.features > 0 && weights.inner > 0 && weights.groupSize > 0 &&
           weights.groupSize % kActivationGroup == 0 && weights.inner % weights.groupSize == 0;
}

PackedMatrix pack(const QuantizedMatrix& weights, int parts) {
    PackedMatrix packed;
    if (!isPackable(weights)) {
        return packed;
    }
    packed.features = weights.features;
    packed.inner = weights.inner;
    packed.groupSize = weights.groupSize;
    packed.parts = parts == 2 ? 2 : 1;
    const int blocks = dividedRoundingUp(weights.features, kPackedRows);
    const int words = weights.inner / kValuesPerWord;
    const int groups = weights.inner / weights.groupSize;
    packed.words.assign(static_cast<std::size_t>(blocks) * kPackedRows * words, 0U);
    packed.scales.assign(static_cast<std::size_t>(blocks) * kPackedRows * groups,
                         0U);  // padding rows: 0 · q + 0
    packed.biases.assign(packed.scales.size(), 0U);
    gliner2::kernels::parallelFor(blocks, [&](int block) {
        const int lanes = std::min(kPackedRows, weights.features - block * kPackedRows);
        for (int lane = 0; lane < lanes; ++lane) {
            const std::size_t row = static_cast<std::size_t>(block) * kPackedRows + lane;
            for (int word = 0; word < words; ++word) {
                packed.words[(static_cast<std::size_t>(block) * words + word) * kPackedRows + lane] =
                    weights.packed[row * words + word];
            }
            for (int group = 0; group < groups; ++group) {
                const std::size_t at =
                    (static_cast<std::size_t>(block) * groups + group) * kPackedRows + lane;
                packed.scales[at] = weights.scales[row * groups + group];
                packed.biases[at] = weights.biases[row * groups + group];
            }
        }
    });
    return packed;
}

namespace {

// One group rounded: its values in stored order to `target`, its scale and d · Σ a.
void roundGroupPortable(const float* part, std::int8_t* target, float& scale, float& sum) {
    float largest = 0.0f;
    for (int k = 0; k < kActivationGroup; ++k) {
        largest = std::max(largest, std::abs(part[k]));
    }
    scale = largest / kLargestValue;
    const float inverse = largest > 0.0f ? kLargestValue / largest : 0.0f;
    int total = 0;
    for (int k = 0; k < kActivationGroup; k += kValuesPerWord) {
        for (int slot = 0; slot < kValuesPerWord; ++slot) {
            const int value = static_cast<int>(std::nearbyint(part[k + kStoredOrder[slot]] * inverse));
            target[k + slot] = static_cast<std::int8_t>(value);
            total += value;
        }
    }
    sum = scale * static_cast<float>(total);
}

// A group rounded in `parts` parts (1 or 2): the second part rounds what the first left of each value
// (x − d·a) into the next stored row, `nextRow` values and `nextScale` scales on.
void quantizeGroupPortable(const float* part, int parts, std::int8_t* target, std::size_t nextRow,
                           float* scales, float* sums, std::size_t nextScale) {
    roundGroupPortable(part, target, scales[0], sums[0]);
    if (parts == 2) {
        float remainder[kActivationGroup];
        for (int k = 0; k < kActivationGroup; k += kValuesPerWord) {
            for (int slot = 0; slot < kValuesPerWord; ++slot) {
                const int index = k + kStoredOrder[slot];
                remainder[index] = part[index] - scales[0] * static_cast<float>(target[k + slot]);
            }
        }
        roundGroupPortable(remainder, target + nextRow, scales[nextScale], sums[nextScale]);
    }
}

// The same with AVX2, from the group's four vectors of eight already in stored order: scaled and
// rounded (to nearest, ties to even, as nearbyint), packed to bytes; `values` gets the integers.
__attribute__((target("avx2,fma"))) void roundStoredAvx2(const __m256 (&ordered)[4], std::int8_t* target,
                                                         float& scale, float& sum, __m256i (&values)[4]) {
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    __m256 largestLanes = _mm256_setzero_ps();
    for (int v = 0; v < 4; ++v) {
        largestLanes = _mm256_max_ps(largestLanes, _mm256_andnot_ps(signBit, ordered[v]));
    }
    const float largest = gliner2::kernels::max8(largestLanes);
    scale = largest / kLargestValue;
    const __m256 inverse = _mm256_set1_ps(largest > 0.0f ? kLargestValue / largest : 0.0f);
    const __m256i bytesInOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i totals = _mm256_setzero_si256();
    for (int v = 0; v < 4; ++v) {
        values[v] = _mm256_cvtps_epi32(_mm256_mul_ps(ordered[v], inverse));
        totals = _mm256_add_epi32(totals, values[v]);
    }
    const __m256i words = _mm256_packs_epi16(_mm256_packs_epi32(values[0], values[1]),
                                             _mm256_packs_epi32(values[2], values[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), _mm256_permutevar8x32_epi32(words, bytesInOrder));
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(totals), _mm256_extracti128_si256(totals, 1));
    const __m128i quarter = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4e));
    const int total = _mm_cvtsi128_si32(_mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, 0xb1)));
    sum = scale * static_cast<float>(total);
}

// The same with AVX2: each eight put in stored order, then rounded; the remainder a product and a
// difference, as the portable path computes it.
__attribute__((target("avx2,fma"))) void quantizeGroupAvx2(const float* part, int parts, std::int8_t* target,
                                                           std::size_t nextRow, float* scales, float* sums,
                                                           std::size_t nextScale) {
    const __m256i stored = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    __m256 ordered[4];
    for (int v = 0; v < 4; ++v) {
        ordered[v] = _mm256_permutevar8x32_ps(_mm256_loadu_ps(part + 8 * v), stored);
    }
    __m256i values[4];
    roundStoredAvx2(ordered, target, scales[0], sums[0], values);
    if (parts == 2) {
        const __m256 scale = _mm256_set1_ps(scales[0]);
        for (int v = 0; v < 4; ++v) {
            __m256 product = _mm256_mul_ps(scale, _mm256_cvtepi32_ps(values[v]));
            asm("" : "+x"(product));  // rounded before the difference: GCC would fuse the two
            ordered[v] = _mm256_sub_ps(ordered[v], product);
        }
        roundStoredAvx2(ordered, target + nextRow, scales[nextScale], sums[nextScale], values);
    }
}

}  // namespace

void quantizeRows(const float* x, std::size_t xStride, int rows, int inner, int parts, QuantizedRows& out) {
    out.rows = rows;
    out.inner = inner;
    out.parts = parts == 2 ? 2 : 1;
    const int groups = inner / kActivationGroup;
    const std::size_t stored = static_cast<std::size_t>(rows) * out.parts;
    if (out.values.size() < stored * inner) {
        out.values.resize(stored * inner);
    }
    if (out.scales.size() < stored * groups) {
        out.scales.resize(stored * groups);
        out.sums.resize(out.scales.size());
    }
    const bool avx2 = gliner2::kernels::instructionSet() == InstructionSet::avx2;
    const auto quantizeRow = [&](int row) {
        const float* source = x + static_cast<std::size_t>(row) * xStride;
        const std::size_t first = static_cast<std::size_t>(row) * out.parts;
        for (int group = 0; group < groups; ++group) {
            const float* part = source + static_cast<std::size_t>(group) * kActivationGroup;
            std::int8_t* target =
                out.values.data() + first * inner + static_cast<std::size_t>(group) * kActivationGroup;
            const std::size_t at = first * groups + group;
            (avx2 ? quantizeGroupAvx2 : quantizeGroupPortable)(
                part, out.parts, target, static_cast<std::size_t>(inner), out.scales.data() + at,
                out.sums.data() + at, static_cast<std::size_t>(groups));
        }
    };
    if (rows == 1) {
        quantizeRow(0);
        return;
    }
    gliner2::kernels::parallelFor(dividedRoundingUp(rows, kQuantizeRowsPerTask), [&](int block) {
        for (int row = block * kQuantizeRowsPerTask; row < std::min(rows, (block + 1) * kQuantizeRowsPerTask);
             ++row) {
            quantizeRow(row);
        }
    });
}

namespace {

// What one tile reads: weight rows 8·block … 8·block + 7 and stored rows [row, row + count) of x.
struct Tile {
    const QuantizedRows& x;
    const PackedMatrix& w;
    int block;
    int row;     // the first stored row (a multiple of x.parts)
    float* out;  // out's row of that stored row's activation row, at the block's first feature
    std::size_t outStride;
    int lanes;  // features of the block that exist (the last block may be padded)
};

void tilePortable(const Tile& tile, int count) {
    const int groups = tile.w.inner / tile.w.groupSize;
    const int activationGroups = tile.x.inner / kActivationGroup;
    const int perWeightGroup = tile.w.groupSize / kActivationGroup;
    const int words = tile.w.inner / kValuesPerWord;
    for (int r = 0; r < count; r += tile.x.parts) {
        for (int lane = 0; lane < tile.lanes; ++lane) {
            float partSums[2] = {0.0f, 0.0f};
            for (int part = 0; part < tile.x.parts; ++part) {
                const std::size_t row = static_cast<std::size_t>(tile.row + r + part);
                const std::int8_t* values = tile.x.values.data() + row * tile.x.inner;
                float& sum = partSums[part];
                for (int group = 0; group < groups; ++group) {
                    const std::size_t weightAt =
                        (static_cast<std::size_t>(tile.block) * groups + group) * kPackedRows + lane;
                    const float weightScale = fromBfloat16(tile.w.scales[weightAt]);
                    const float weightBias = fromBfloat16(tile.w.biases[weightAt]);
                    for (int sub = 0; sub < perWeightGroup; ++sub) {
                        const int activationGroup = group * perWeightGroup + sub;
                        std::int32_t total = 0;
                        for (int word = activationGroup * kWordsPerGroup;
                             word < (activationGroup + 1) * kWordsPerGroup; ++word) {
                            const std::uint32_t packed =
                                tile.w.words[(static_cast<std::size_t>(tile.block) * words + word) *
                                                 kPackedRows +
                                             lane];
                            for (int slot = 0; slot < kValuesPerWord; ++slot) {
                                // Stored slot s holds value kStoredOrder[s] of the word.
                                const int q = static_cast<int>((packed >> (4 * kStoredOrder[slot])) & 0xfU);
                                total += q * values[static_cast<std::size_t>(word) * kValuesPerWord + slot];
                            }
                        }
                        const std::size_t rowAt = row * activationGroups + activationGroup;
                        sum = std::fma(static_cast<float>(total), weightScale * tile.x.scales[rowAt], sum);
                        sum = std::fma(weightBias, tile.x.sums[rowAt], sum);
                    }
                }
            }
            tile.out[static_cast<std::size_t>(r / tile.x.parts) * tile.outStride + lane] =
                tile.x.parts == 2 ? partSums[0] + partSums[1] : partSums[0];
        }
    }
}

__attribute__((target("avx2,fma"))) inline __m256 bfloat16x8(const std::uint16_t* bits) {
    const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits)));
    return _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16));
}

__attribute__((target("avx2,fma"))) inline __m256i broadcast4(const std::int8_t* values) {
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

// An activation group's integer sums widened and scaled into a row's float sums.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 addGroup(__m256 sums, __m256i parts,
                                                                          __m256 weightScales,
                                                                          __m256 weightBiases, float rowScale,
                                                                          float rowSum) {
    const __m256i totals = _mm256_madd_epi16(parts, _mm256_set1_epi16(1));
    const __m256 scale = _mm256_mul_ps(weightScales, _mm256_set1_ps(rowScale));
    sums = _mm256_fmadd_ps(_mm256_cvtepi32_ps(totals), scale, sums);
    return _mm256_fmadd_ps(weightBiases, _mm256_set1_ps(rowSum), sums);
}

// The first `lanes` sums of a block (the last block of a padded matrix has fewer than eight).
__attribute__((target("avx2,fma"), always_inline)) inline void storeLanes(float* target, __m256 sums,
                                                                          int lanes) {
    if (lanes == kPackedRows) {
        _mm256_storeu_ps(target, sums);
    } else {
        _mm256_maskstore_ps(target, gliner2::kernels::firstLanes(lanes), sums);
    }
}

// Up to four stored rows at once. Their sums are named variables, not arrays: GCC keeps an array of
// vectors in memory. Rows past `Rows` repeat row 0's work and are not stored. With two parts, stored
// rows 0 and 1 are one activation row's parts, and so are 2 and 3: their sums add up at the end.
template <int Rows, int Parts>
__attribute__((target("avx2,fma"))) void tileAvx2(const Tile& tile) {
    const int groups = tile.w.inner / tile.w.groupSize;
    const int activationGroups = tile.x.inner / kActivationGroup;
    const int perWeightGroup = tile.w.groupSize / kActivationGroup;
    const int words = tile.w.inner / kValuesPerWord;
    const std::uint32_t* packed =
        tile.w.words.data() + static_cast<std::size_t>(tile.block) * words * kPackedRows;
    const std::uint16_t* scales =
        tile.w.scales.data() + static_cast<std::size_t>(tile.block) * groups * kPackedRows;
    const std::uint16_t* biases =
        tile.w.biases.data() + static_cast<std::size_t>(tile.block) * groups * kPackedRows;
    const auto rowOf = [&](int r) { return static_cast<std::size_t>(tile.row + (r < Rows ? r : 0)); };
    const std::int8_t* v0 = tile.x.values.data() + rowOf(0) * tile.x.inner;
    const std::int8_t* v1 = tile.x.values.data() + rowOf(1) * tile.x.inner;
    const std::int8_t* v2 = tile.x.values.data() + rowOf(2) * tile.x.inner;
    const std::int8_t* v3 = tile.x.values.data() + rowOf(3) * tile.x.inner;
    const float* d0 = tile.x.scales.data() + rowOf(0) * activationGroups;
    const float* d1 = tile.x.scales.data() + rowOf(1) * activationGroups;
    const float* d2 = tile.x.scales.data() + rowOf(2) * activationGroups;
    const float* d3 = tile.x.scales.data() + rowOf(3) * activationGroups;
    const float* t0 = tile.x.sums.data() + rowOf(0) * activationGroups;
    const float* t1 = tile.x.sums.data() + rowOf(1) * activationGroups;
    const float* t2 = tile.x.sums.data() + rowOf(2) * activationGroups;
    const float* t3 = tile.x.sums.data() + rowOf(3) * activationGroups;
    const __m256i lowNibbles = _mm256_set1_epi8(0x0f);
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    for (int group = 0; group < groups; ++group) {
        const __m256 weightScales = bfloat16x8(scales + static_cast<std::size_t>(group) * kPackedRows);
        const __m256 weightBiases = bfloat16x8(biases + static_cast<std::size_t>(group) * kPackedRows);
        for (int sub = 0; sub < perWeightGroup; ++sub) {
            const int activationGroup = group * perWeightGroup + sub;
            const int firstWord = activationGroup * kWordsPerGroup;
            __m256i p0 = _mm256_setzero_si256(), p1 = p0, p2 = p0, p3 = p0;
#pragma GCC unroll 4
            for (int word = firstWord; word < firstWord + kWordsPerGroup; ++word) {
                const __m256i both = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(packed + static_cast<std::size_t>(word) * kPackedRows));
                const __m256i low = _mm256_and_si256(both, lowNibbles);
                const __m256i high = _mm256_and_si256(_mm256_srli_epi16(both, 4), lowNibbles);
                const std::size_t at = static_cast<std::size_t>(word) * kValuesPerWord;
                p0 = _mm256_add_epi16(p0, wordProducts(low, high, v0 + at));
                if constexpr (Rows > 1) {
                    p1 = _mm256_add_epi16(p1, wordProducts(low, high, v1 + at));
                }
                if constexpr (Rows > 2) {
                    p2 = _mm256_add_epi16(p2, wordProducts(low, high, v2 + at));
                }
                if constexpr (Rows > 3) {
                    p3 = _mm256_add_epi16(p3, wordProducts(low, high, v3 + at));
                }
            }
            s0 = addGroup(s0, p0, weightScales, weightBiases, d0[activationGroup], t0[activationGroup]);
            if constexpr (Rows > 1) {
                s1 = addGroup(s1, p1, weightScales, weightBiases, d1[activationGroup], t1[activationGroup]);
            }
            if constexpr (Rows > 2) {
                s2 = addGroup(s2, p2, weightScales, weightBiases, d2[activationGroup], t2[activationGroup]);
            }
            if constexpr (Rows > 3) {
                s3 = addGroup(s3, p3, weightScales, weightBiases, d3[activationGroup], t3[activationGroup]);
            }
        }
    }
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

void tileWith(const Tile& tile, int count, bool avx2) {
    if (!avx2) {
        return tilePortable(tile, count);
    }
    if (tile.x.parts == 2) {
        return count > 2 ? tileAvx2<4, 2>(tile) : tileAvx2<2, 2>(tile);
    }
    switch (count) {
        case 1:
            return tileAvx2<1, 1>(tile);
        case 2:
            return tileAvx2<2, 1>(tile);
        case 3:
            return tileAvx2<3, 1>(tile);
        default:
            return tileAvx2<4, 1>(tile);
    }
}

}  // namespace

void multiplyInt8(const QuantizedRows& x, const PackedMatrix& weights, float* out, std::size_t outStride) {
    if (x.rows <= 0 || weights.features == 0 || x.inner != weights.inner || x.parts != weights.parts) {
        return;
    }
    const bool avx2 = gliner2::kernels::instructionSet() == InstructionSet::avx2;
    const int stored = x.rows * x.parts;
    const int blocks = dividedRoundingUp(weights.features, kPackedRows);
    const int rowTasks = dividedRoundingUp(stored, kTaskRows);
    const int blockTasks = dividedRoundingUp(blocks, kTaskBlocks);
    gliner2::kernels::parallelFor(rowTasks * blockTasks, [&](int task) {
        const int firstRow = (task / blockTasks) * kTaskRows;
        const int endRow = std::min(stored, firstRow + kTaskRows);
        const int firstBlock = (task % blockTasks) * kTaskBlocks;
        const int endBlock = std::min(blocks, firstBlock + kTaskBlocks);
        for (int block = firstBlock; block < endBlock; ++block) {
            for (int row = firstRow; row < endRow; row += kTileRows) {
                const Tile tile{x,
                                weights,
                                block,
                                row,
                                out + static_cast<std::size_t>(row / x.parts) * outStride +
                                    static_cast<std::size_t>(block) * kPackedRows,
                                outStride,
                                std::min(kPackedRows, weights.features - block * kPackedRows)};
                tileWith(tile, std::min(kTileRows, endRow - row), avx2);
            }
        }
    });
}

}  // namespace orvalen::bridge_kernels
