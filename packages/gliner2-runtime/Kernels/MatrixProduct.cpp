#include "MatrixProduct.h"

#include <Kernels/InstructionSet.h>
#include <Kernels/ScratchMemory.h>
#include <Kernels/ThreadCount.h>
#include <Kernels/VectorMath.h>

#include <algorithm>
#include <vector>

namespace gliner2::kernels {

namespace {

constexpr int kPanelRows = 16;    // rows of x per panel: two AVX2 vectors (the last may hold 8: one)
constexpr int kTileFeatures = 6;  // weight rows per tile: 6 × 2 accumulators, 12 of the 16 registers
constexpr int kDepth = 512;       // inner indices per block: six weight rows of it fill 12 KiB of L1
constexpr int kChunkPanels = 8;   // panels per chunk: one inner block of them fills 256 KiB of L2
constexpr int kTileFloats = kTileFeatures * kPanelRows;
constexpr int kGroupsPerThread = 4;  // weight groups per thread, so that a slow thread holds no one up
constexpr int kChunksPerTask = 4;    // panel chunks per task when there are many: 512 rows

// Up to six weight rows that one tile multiplies, and the column of out where the first one goes.
struct FeatureBlock {
    const float* rows;
    std::size_t stride;
    int count;
    const float* bias;
    int column;
};

std::vector<FeatureBlock> featureBlocks(std::span<const WeightRows> weights) {
    std::vector<FeatureBlock> blocks;
    int column = 0;
    for (const WeightRows& block : weights) {
        for (int first = 0; first < block.count; first += kTileFeatures) {
            blocks.push_back({block.data + static_cast<std::size_t>(first) * block.stride, block.stride,
                              std::min(kTileFeatures, block.count - first),
                              block.bias != nullptr ? block.bias + first : nullptr, column + first});
        }
        column += block.count;
    }
    return blocks;
}

struct Product {
    const float* x;
    std::size_t xStride;
    int rows;
    int inner;
    int panels;
    const float* packed;
    std::vector<FeatureBlock> blocks;
    int blocksPerGroup;
    Activation activation;
    float* out;
    std::size_t outStride;
};

// The width of a panel: 16 rows, or 8 for a last panel that has no more, so that a short text pads
// to a multiple of 8 rows rather than 16.
int panelWidth(int rows, int panel) {
    return rows - panel * kPanelRows <= 8 ? 8 : kPanelRows;
}

// Where a panel starts in the packed inputs: every panel before it is a full one.
std::size_t panelOffset(int inner, int panel) {
    return static_cast<std::size_t>(panel) * static_cast<std::size_t>(inner) * kPanelRows;
}

// Rows [16·panel, 16·panel + width) of x as one panel: x[row][k] at [k · width + row − 16·panel], and
// 0 for rows past the end.
void packPanel(const float* x, std::size_t xStride, int rows, int inner, int panel, float* packed) {
    const int width = panelWidth(rows, panel);
    float* target = packed + panelOffset(inner, panel);
    for (int slot = 0; slot < width; ++slot) {
        const int row = panel * kPanelRows + slot;
        const float* source = row < rows ? x + static_cast<std::size_t>(row) * xStride : nullptr;
        for (int k = 0; k < inner; ++k) {
            target[static_cast<std::size_t>(k) * width + static_cast<std::size_t>(slot)] =
                source != nullptr ? source[k] : 0.0f;
        }
    }
}

// The same panel, eight rows by eight inner indices at a time through a register transpose.
__attribute__((target("avx2,fma"))) void packPanelAvx2(const float* x, std::size_t xStride, int rows,
                                                       int inner, int panel, float* packed) {
    const int width = panelWidth(rows, panel);
    float* target = packed + panelOffset(inner, panel);
    for (int half = 0; half < width / 8; ++half) {
        const int firstRow = panel * kPanelRows + half * 8;
        const int presentRows = std::clamp(rows - firstRow, 0, 8);
        for (int k = 0; k < inner; k += 8) {
            const int depth = std::min(8, inner - k);
            const __m256i lanes = firstLanes(depth);
            __m256 block[8];
            for (int row = 0; row < 8; ++row) {
                const float* source = x + static_cast<std::size_t>(firstRow + row) * xStride + k;
                block[row] = row >= presentRows ? _mm256_setzero_ps()
                             : depth == 8       ? _mm256_loadu_ps(source)
                                                : _mm256_maskload_ps(source, lanes);
            }
            transpose8(block);
            for (int index = 0; index < depth; ++index) {
                _mm256_store_ps(target + static_cast<std::size_t>(k + index) * width + half * 8,
                                block[index]);
            }
        }
    }
}

// Where one tile's sums go once the last inner block is in: bias, activation, then out's rows.
struct TileTarget {
    bool first;  // the first inner block: the sums start at 0
    bool last;   // the last inner block: finish the tile into out
    Activation activation;
    float* out;  // out's row of the panel's first row
    std::size_t outStride;
    int panelRows;  // rows of the panel that exist
    int width;      // rows the panel is packed with: 16, or 8 for a short last one
};

// The staged sums[feature · 16 + slot] of a finished tile into out, feature by feature.
void storeTile(const FeatureBlock& block, const float* sums, const TileTarget& target) {
    for (int slot = 0; slot < target.panelRows; ++slot) {
        float* row = target.out + static_cast<std::size_t>(slot) * target.outStride + block.column;
        for (int feature = 0; feature < block.count; ++feature) {
            row[feature] = sums[feature * kPanelRows + slot];
        }
    }
}

// ---- AVX2 path ----

__attribute__((target("avx2,fma"))) __m256 activateAvx2(__m256 value, Activation activation) {
    switch (activation) {
        case Activation::none:
            return value;
        case Activation::relu:
            return _mm256_max_ps(value, _mm256_setzero_ps());
        case Activation::gelu:
            return gelu8(value);
    }
    return value;
}

// One weight times the panel's values at one inner index (16, or 8 when Halves is 1), into that weight
// row's sums.
template <int Halves>
GLINER2_AVX2 void multiplyAdd(const float* weight, __m256 low, __m256 high, __m256& sumLow, __m256& sumHigh) {
    const __m256 broadcast = _mm256_broadcast_ss(weight);
    sumLow = _mm256_fmadd_ps(broadcast, low, sumLow);
    if constexpr (Halves == 2) {
        sumHigh = _mm256_fmadd_ps(broadcast, high, sumHigh);
    }
}

// One tile: Features weight rows of `block` times one panel of Halves · 8 rows, over inner indices
// [k0, k0 + depth). `sums` (96 floats) carries the partial sums from one inner block to the next.
template <int Features, int Halves>
__attribute__((target("avx2,fma"))) void tileAvx2(const FeatureBlock& block, int k0, int depth,
                                                  const float* panel, float* sums, const TileTarget& target) {
    __m256 accumulators[kTileFeatures][2];
    for (int feature = 0; feature < Features; ++feature) {
        for (int half = 0; half < 2; ++half) {
            accumulators[feature][half] = target.first || half >= Halves
                                              ? _mm256_setzero_ps()
                                              : _mm256_load_ps(sums + feature * kPanelRows + half * 8);
        }
    }
    // Named registers, not the array, in the loop: GCC keeps an array of vectors in memory.
    __m256 a00 = accumulators[0][0], a01 = accumulators[0][1];
    __m256 a10 = Features > 1 ? accumulators[1][0] : a00, a11 = Features > 1 ? accumulators[1][1] : a00;
    __m256 a20 = Features > 2 ? accumulators[2][0] : a00, a21 = Features > 2 ? accumulators[2][1] : a00;
    __m256 a30 = Features > 3 ? accumulators[3][0] : a00, a31 = Features > 3 ? accumulators[3][1] : a00;
    __m256 a40 = Features > 4 ? accumulators[4][0] : a00, a41 = Features > 4 ? accumulators[4][1] : a00;
    __m256 a50 = Features > 5 ? accumulators[5][0] : a00, a51 = Features > 5 ? accumulators[5][1] : a00;
    const std::size_t stride = block.stride;
    const float* w0 = block.rows + k0;
    const float* w1 = w0 + stride;
    const float* w2 = w1 + stride;
    const float* w3 = w2 + stride;
    const float* w4 = w3 + stride;
    const float* w5 = w4 + stride;
    constexpr int kWidth = Halves * 8;
    const float* p = panel + static_cast<std::size_t>(k0) * kWidth;
    for (int k = 0; k < depth; ++k, p += kWidth) {
        const __m256 low = _mm256_load_ps(p);
        const __m256 high = Halves == 2 ? _mm256_load_ps(p + 8) : low;
        multiplyAdd<Halves>(w0 + k, low, high, a00, a01);
        if constexpr (Features > 1) {
            multiplyAdd<Halves>(w1 + k, low, high, a10, a11);
        }
        if constexpr (Features > 2) {
            multiplyAdd<Halves>(w2 + k, low, high, a20, a21);
        }
        if constexpr (Features > 3) {
            multiplyAdd<Halves>(w3 + k, low, high, a30, a31);
        }
        if constexpr (Features > 4) {
            multiplyAdd<Halves>(w4 + k, low, high, a40, a41);
        }
        if constexpr (Features > 5) {
            multiplyAdd<Halves>(w5 + k, low, high, a50, a51);
        }
    }
    const __m256 finished[kTileFeatures][2] = {{a00, a01}, {a10, a11}, {a20, a21},
                                               {a30, a31}, {a40, a41}, {a50, a51}};
    if (!target.last) {
        for (int feature = 0; feature < Features; ++feature) {
            for (int half = 0; half < Halves; ++half) {
                _mm256_store_ps(sums + feature * kPanelRows + half * 8, finished[feature][half]);
            }
        }
        return;
    }
    // Bias and activation, then each half of the tile transposed so that a token's features lie
    // side by side, and stored as one masked row per token.
    const __m256i featureLanes = firstLanes(Features);
    for (int half = 0; half < Halves; ++half) {
        __m256 rows[8] = {};
        for (int feature = 0; feature < Features; ++feature) {
            const __m256 bias = _mm256_set1_ps(block.bias != nullptr ? block.bias[feature] : 0.0f);
            rows[feature] = activateAvx2(_mm256_add_ps(finished[feature][half], bias), target.activation);
        }
        transpose8(rows);
        const int tokens = std::min(8, target.panelRows - half * 8);
        for (int token = 0; token < tokens; ++token) {
            float* row =
                target.out + static_cast<std::size_t>(half * 8 + token) * target.outStride + block.column;
            _mm256_maskstore_ps(row, featureLanes, rows[token]);
        }
    }
}

template <int Halves>
void tileWithAvx2(const FeatureBlock& block, int k0, int depth, const float* panel, float* sums,
                  const TileTarget& target) {
    switch (block.count) {
        case 1:
            return tileAvx2<1, Halves>(block, k0, depth, panel, sums, target);
        case 2:
            return tileAvx2<2, Halves>(block, k0, depth, panel, sums, target);
        case 3:
            return tileAvx2<3, Halves>(block, k0, depth, panel, sums, target);
        case 4:
            return tileAvx2<4, Halves>(block, k0, depth, panel, sums, target);
        case 5:
            return tileAvx2<5, Halves>(block, k0, depth, panel, sums, target);
        default:
            return tileAvx2<6, Halves>(block, k0, depth, panel, sums, target);
    }
}

// ---- portable path: the same tiles, one float at a time ----

float activate(float value, Activation activation) {
    switch (activation) {
        case Activation::none:
            return value;
        case Activation::relu:
            return std::max(value, 0.0f);
        case Activation::gelu:
            return geluOne(value);
    }
    return value;
}

void tilePortable(const FeatureBlock& block, int k0, int depth, const float* panel, float* sums,
                  const TileTarget& target) {
    for (int feature = 0; feature < block.count; ++feature) {
        const float* weights = block.rows + static_cast<std::size_t>(feature) * block.stride + k0;
        for (int slot = 0; slot < target.width; ++slot) {
            float sum = target.first ? 0.0f : sums[feature * kPanelRows + slot];
            const std::size_t width = static_cast<std::size_t>(target.width);
            const float* column =
                panel + static_cast<std::size_t>(k0) * width + static_cast<std::size_t>(slot);
            for (int k = 0; k < depth; ++k) {
                sum += weights[k] * column[static_cast<std::size_t>(k) * width];
            }
            if (target.last) {
                sum = activate(sum + (block.bias != nullptr ? block.bias[feature] : 0.0f), target.activation);
            }
            sums[feature * kPanelRows + slot] = sum;
        }
    }
    if (target.last) {
        storeTile(block, sums, target);
    }
}

// ---- the product, one group of weight blocks at a time ----

// One group of weight blocks times panels [firstChunk · kChunkPanels, endChunk · kChunkPanels).
void multiplyGroup(const Product& product, int group, int firstChunk, int endChunk, bool avx2) {
    const int firstBlock = group * product.blocksPerGroup;
    const int endBlock =
        std::min(static_cast<int>(product.blocks.size()), firstBlock + product.blocksPerGroup);
    float* sums = scratch(ScratchSlot::tileSums,
                          static_cast<std::size_t>(endBlock - firstBlock) * kChunkPanels * kTileFloats);
    const int lastPanel = std::min(product.panels, endChunk * kChunkPanels);
    for (int firstPanel = firstChunk * kChunkPanels; firstPanel < lastPanel; firstPanel += kChunkPanels) {
        const int endPanel = std::min(product.panels, firstPanel + kChunkPanels);
        int k0 = 0;
        do {  // once even for an empty inner dimension, which leaves activation(bias)
            const int depth = std::min(kDepth, product.inner - k0);
            for (int blockIndex = firstBlock; blockIndex < endBlock; ++blockIndex) {
                const FeatureBlock& block = product.blocks[static_cast<std::size_t>(blockIndex)];
                for (int panel = firstPanel; panel < endPanel; ++panel) {
                    float* tileSums =
                        sums + (static_cast<std::size_t>(blockIndex - firstBlock) * kChunkPanels +
                                static_cast<std::size_t>(panel - firstPanel)) *
                                   kTileFloats;
                    const float* packed = product.packed + panelOffset(product.inner, panel);
                    const TileTarget target{
                        k0 == 0,
                        k0 + depth == product.inner,
                        product.activation,
                        product.out + static_cast<std::size_t>(panel) * kPanelRows * product.outStride,
                        product.outStride,
                        std::min(kPanelRows, product.rows - panel * kPanelRows),
                        panelWidth(product.rows, panel)};
                    if (avx2 && target.width == kPanelRows) {
                        tileWithAvx2<2>(block, k0, depth, packed, tileSums, target);
                    } else if (avx2) {
                        tileWithAvx2<1>(block, k0, depth, packed, tileSums, target);
                    } else {
                        tilePortable(block, k0, depth, packed, tileSums, target);
                    }
                }
            }
            k0 += depth;
        } while (k0 < product.inner);
    }
}

}  // namespace

void multiplyTransposed(const float* x, std::size_t xStride, int rows, int inner,
                        std::span<const WeightRows> weights, Activation activation, float* out,
                        std::size_t outStride, Threading threading) {
    if (rows <= 0) {
        return;
    }
    const bool avx2 = instructionSet() == InstructionSet::avx2;
    const int panels = (rows + kPanelRows - 1) / kPanelRows;
    float* packed = scratch(ScratchSlot::packedInputs, panelOffset(inner, panels));
    Product product{x, xStride,    rows, inner,    panels, packed, featureBlocks(weights),
                    1, activation, out,  outStride};
    const int blocks = static_cast<int>(product.blocks.size());
    if (blocks == 0) {
        return;
    }
    const auto pack = [&](int panel) {
        if (avx2) {
            packPanelAvx2(x, xStride, rows, inner, panel, packed);
        } else {
            packPanel(x, xStride, rows, inner, panel, packed);
        }
    };
    const int chunks = (panels + kChunkPanels - 1) / kChunkPanels;
    if (threading == Threading::callingThread) {
        product.blocksPerGroup = blocks;
        for (int panel = 0; panel < panels; ++panel) {
            pack(panel);
        }
        multiplyGroup(product, 0, 0, chunks, avx2);
        return;
    }
    SharedThreads shared;
    ComputeThreads& threads = shared.threads();
    const int groups = std::min(blocks, threads.count() * kGroupsPerThread);
    product.blocksPerGroup = (blocks + groups - 1) / groups;
    const int groupCount = (blocks + product.blocksPerGroup - 1) / product.blocksPerGroup;
    // Many rows: each task also takes only some of the panels (kChunksPerTask chunks), so that the
    // panels it reads stay in its core's cache instead of every task streaming all of them.
    const int chunksPerTask = chunks > kChunksPerTask * 2 ? kChunksPerTask : chunks;
    const int chunkTasks = (chunks + chunksPerTask - 1) / chunksPerTask;
    threads.run(panels, pack);
    threads.run(groupCount * chunkTasks, [&](int task) {
        const int firstChunk = (task % chunkTasks) * chunksPerTask;
        multiplyGroup(product, task / chunkTasks, firstChunk, std::min(chunks, firstChunk + chunksPerTask),
                      avx2);
    });
}

}  // namespace gliner2::kernels
