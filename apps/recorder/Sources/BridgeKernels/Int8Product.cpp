#include "Int8Product.h"

#include <BridgeKernels/Int8Tiles.h>
#include <BridgeKernels/KernelPaths.h>
#include <Kernels/ThreadCount.h>
#include <Kernels/VectorMath.h>

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace orvalen::bridge_kernels {

namespace {

using int8_tiles::kValuesPerWord;
using int8_tiles::kWordsPerGroup;

constexpr int kTaskRows = 64;   // rows of rounded activations per task (even: two parts stay together)
constexpr int kTaskBlocks = 4;  // blocks of sixteen weight rows per task
constexpr int kQuantizeRowsPerTask = 16;
constexpr float kLargestValue = 127.0f;
// The stored order of a group of eight activations: low nibbles (values 0, 2, 4, 6), then high.
constexpr int kStoredOrder[kValuesPerWord] = {0, 2, 4, 6, 1, 3, 5, 7};

int dividedRoundingUp(int count, int by) {
    return (count + by - 1) / by;
}

// A token's products (one or two stored rows) stream their weights from memory, a block of sixteen
// rows in well under a microsecond: tasks of four blocks had the threads claiming tasks more than
// multiplying on the output layer (3880 tasks). They take up to kMostTokenBlocks blocks a task, as
// long as each product keeps kTokenTasksPerThread tasks a thread to even out the threads' pace.
constexpr int kFewStoredRows = 2;
constexpr int kTokenTasksPerThread = 4;
constexpr int kMostTokenBlocks = 16;

int blocksPerTask(int stored, int blocks) {
    if (stored > kFewStoredRows) {
        return kTaskBlocks;
    }
    const int threads = gliner2::kernels::threadCount();
    return std::clamp(blocks / (kTokenTasksPerThread * threads), kTaskBlocks, kMostTokenBlocks);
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
    const bool avx2 = pathOf(Kernel::int8Product) != Path::portable;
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

namespace {}  // namespace

namespace {

// float32 to bfloat16 and back, rounding to nearest, ties to even (as mlx does; no NaN comes here).
float roundedToBfloat16(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t rounded = (bits + 0x7fffU + ((bits >> 16) & 1U)) & 0xffff0000U;
    return std::bit_cast<float>(rounded);
}

}  // namespace

void dequantizeRows(const PackedMatrix& weights, const int* rows, int count, float* out) {
    const int words = weights.inner / int8_tiles::kValuesPerWord;
    const auto dequantizeRow = [&](int index) {
        const int row = rows[index];
        const int block = row / kPackedRows;
        const int lane = row % kPackedRows;
        const std::uint32_t* packed = int8_tiles::blockWords(weights, block) + lane;
        const std::uint16_t* scales = int8_tiles::blockScales(weights, block) + lane;
        const std::uint16_t* biases = int8_tiles::blockBiases(weights, block) + lane;
        float* target = out + static_cast<std::size_t>(index) * weights.inner;
        for (int word = 0; word < words; ++word) {
            const std::uint32_t values = packed[static_cast<std::size_t>(word) * kPackedRows];
            const int group = word * int8_tiles::kValuesPerWord / weights.groupSize;
            const float scale =
                int8_tiles::fromBfloat16(scales[static_cast<std::size_t>(group) * kPackedRows]);
            const float bias =
                int8_tiles::fromBfloat16(biases[static_cast<std::size_t>(group) * kPackedRows]);
            for (int slot = 0; slot < int8_tiles::kValuesPerWord; ++slot) {
                const float q = static_cast<float>((values >> (4 * slot)) & 0xfU);
                target[word * int8_tiles::kValuesPerWord + slot] =
                    roundedToBfloat16(roundedToBfloat16(scale * q) + bias);
            }
        }
    };
    if (count == 1) {
        dequantizeRow(0);
        return;
    }
    gliner2::kernels::parallelFor(dividedRoundingUp(count, kQuantizeRowsPerTask), [&](int task) {
        for (int index = task * kQuantizeRowsPerTask;
             index < std::min(count, (task + 1) * kQuantizeRowsPerTask); ++index) {
            dequantizeRow(index);
        }
    });
}

namespace int8_tiles {

// Each stored row by each weight row of the block, one value at a time, as the wide tiles sum.
void portable(const BlockRows& rows) {
    const QuantizedRows& x = rows.x;
    const PackedMatrix& w = rows.w;
    const int groups = w.inner / w.groupSize;
    const int activationGroups = x.inner / kActivationGroup;
    const int perWeightGroup = w.groupSize / kActivationGroup;
    const std::uint32_t* words = blockWords(w, rows.block);
    const std::uint16_t* scales = blockScales(w, rows.block);
    const std::uint16_t* biases = blockBiases(w, rows.block);
    for (int r = rows.firstRow; r < rows.endRow; r += x.parts) {
        for (int lane = 0; lane < rows.lanes; ++lane) {
            float partSums[2] = {0.0f, 0.0f};
            for (int part = 0; part < x.parts; ++part) {
                const std::size_t row = static_cast<std::size_t>(r + part);
                const std::int8_t* values = x.values.data() + row * x.inner;
                float& sum = partSums[part];
                for (int group = 0; group < groups; ++group) {
                    const std::size_t weightAt = static_cast<std::size_t>(group) * kPackedRows + lane;
                    const float weightScale = fromBfloat16(scales[weightAt]);
                    const float weightBias = fromBfloat16(biases[weightAt]);
                    for (int sub = 0; sub < perWeightGroup; ++sub) {
                        const int activationGroup = group * perWeightGroup + sub;
                        std::int32_t total = 0;
                        for (int word = activationGroup * kWordsPerGroup;
                             word < (activationGroup + 1) * kWordsPerGroup; ++word) {
                            const std::uint32_t packed =
                                words[static_cast<std::size_t>(word) * kPackedRows + lane];
                            for (int slot = 0; slot < kValuesPerWord; ++slot) {
                                // Stored slot s holds value kStoredOrder[s] of the word.
                                const int q = static_cast<int>((packed >> (4 * kStoredOrder[slot])) & 0xfU);
                                total += q * values[static_cast<std::size_t>(word) * kValuesPerWord + slot];
                            }
                        }
                        const std::size_t rowAt = row * activationGroups + activationGroup;
                        sum = std::fma(static_cast<float>(total), weightScale * x.scales[rowAt], sum);
                        sum = std::fma(weightBias, x.sums[rowAt], sum);
                    }
                }
            }
            rows.out[static_cast<std::size_t>((r - rows.firstRow) / x.parts) * rows.outStride + lane] =
                x.parts == 2 ? partSums[0] + partSums[1] : partSums[0];
        }
    }
}

}  // namespace int8_tiles

namespace {

using BlockFunction = void (*)(const int8_tiles::BlockRows&);

BlockFunction blockFunctionOf(Path path) {
    switch (path) {
        case Path::avx512Vnni:
            return int8_tiles::avx512Vnni;
        case Path::avxVnni:
            return int8_tiles::avxVnni;
        case Path::avx2:
            return int8_tiles::avx2;
        default:
            return int8_tiles::portable;
    }
}

}  // namespace

void multiplyInt8(const QuantizedRows& x, const PackedMatrix& weights, float* out, std::size_t outStride) {
    const Int8Product product{x, weights, out, outStride};
    multiplyInt8({&product, 1});
}

void multiplyInt8(std::span<const Int8Product> products) {
    const BlockFunction run = blockFunctionOf(pathOf(Kernel::int8Product));
    // Each product's tasks, stored rows by blocks, numbered one product after another.
    struct Tasks {
        int first;
        int rowTasks;
        int blockTasks;
        int blocks;
        int stored;
        int taskBlocks;
    };
    std::vector<Tasks> tasks;
    int total = 0;
    for (const Int8Product& product : products) {
        const QuantizedRows& x = product.x;
        const PackedMatrix& weights = product.weights;
        if (x.rows <= 0 || weights.features == 0 || x.inner != weights.inner || x.parts != weights.parts) {
            tasks.push_back({total, 0, 0, 0, 0, 0});
            continue;
        }
        const int stored = x.rows * x.parts;
        const int blocks = dividedRoundingUp(weights.features, kPackedRows);
        const int rowTasks = dividedRoundingUp(stored, kTaskRows);
        const int taskBlocks = blocksPerTask(stored, blocks);
        const int blockTasks = dividedRoundingUp(blocks, taskBlocks);
        tasks.push_back({total, rowTasks, blockTasks, blocks, stored, taskBlocks});
        total += rowTasks * blockTasks;
    }
    gliner2::kernels::parallelFor(total, [&](int task) {
        std::size_t index = 0;
        while (index + 1 < tasks.size() && tasks[index + 1].first <= task) {
            ++index;
        }
        const Tasks& its = tasks[index];
        const Int8Product& product = products[index];
        const int local = task - its.first;
        const int firstRow = (local / its.blockTasks) * kTaskRows;
        const int endRow = std::min(its.stored, firstRow + kTaskRows);
        const int firstBlock = (local % its.blockTasks) * its.taskBlocks;
        const int endBlock = std::min(its.blocks, firstBlock + its.taskBlocks);
        for (int block = firstBlock; block < endBlock; ++block) {
            run({product.x, product.weights, block, firstRow, endRow,
                 product.out + static_cast<std::size_t>(firstRow / product.x.parts) * product.outStride +
                     static_cast<std::size_t>(block) * kPackedRows,
                 product.outStride, std::min(kPackedRows, product.weights.features - block * kPackedRows)});
        }
    });
}

}  // namespace orvalen::bridge_kernels
