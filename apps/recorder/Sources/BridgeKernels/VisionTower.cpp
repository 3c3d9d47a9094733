#include "VisionTower.h"

#include <BridgeKernels/Activation.h>
#include <BridgeKernels/Attention.h>
#include <BridgeKernels/RowOperations.h>
#include <BridgeKernels/WorkingMemory.h>
#include <Kernels/RowNorm.h>
#include <Kernels/ThreadCount.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvalen::bridge_kernels {

namespace {

constexpr int kRowsPerTask = 64;
// Patches the tower takes through its blocks at once, image by image: two frames of 960 × 540 (2,040
// patches each). The working memory is ten floats of the hidden width for each (about 125 MB for the
// 0.8B model's 768), and products of 4,000 rows keep every compute thread busy as well as 10,000 do.
constexpr int kGroupPatches = 4096;
constexpr std::size_t kGeluBlock =
    1 << 16;  // rows of x per product task: OpenBLAS packs the weights once a task

template <typename Body>
void forRows(int rows, const Body& body) {
    bridge_kernels::forRows(rows, kRowsPerTask, body);
}

// out [rows, w.out] = x · Wᵀ + b for x [rows, w.in], on the shared compute threads. (OpenBLAS, one
// product per block of rows on each thread, was tried: it took more processor time in the tower,
// 77-97 against 56-58 s for five frames, alternating in one run.)
void apply(const float* x, int rows, const DenseWeights& w, float* out, FloatProductScratch& scratch) {
    multiplyPacked(x, static_cast<std::size_t>(w.in), rows, w.weight, w.bias, out,
                   static_cast<std::size_t>(w.out), scratch);
}

// x = gelu(x) in its exact form, x · (1 + erf(x / √2)) / 2, as the merger's nn.GELU().
void gelu(float* x, std::size_t count) {
    const std::size_t blocks = (count + kGeluBlock - 1) / kGeluBlock;
    gliner2::kernels::parallelFor(static_cast<int>(blocks), [&](int block) {
        const std::size_t first = static_cast<std::size_t>(block) * kGeluBlock;
        geluExact(x + first, std::min(kGeluBlock, count - first));
    });
}

void normalise(const float* x, int rows, int width, const NormWeights& norm, float eps, float* out) {
    gliner2::kernels::normaliseRows(x, nullptr, rows, width, {norm.scale, norm.shift, eps}, out);
}

void addRows(float* x, const float* add, int rows, int width) {
    forRows(rows, [&](int row) {
        const std::size_t at = static_cast<std::size_t>(row) * width;
        addTo(x + at, add + at, static_cast<std::size_t>(width));
    });
}

bool fits(const DenseWeights& w, int in, int out) {
    return w.in == in && w.out == out && w.weight.features == out && w.weight.inner == in && out > 0;
}

bool fits(const NormWeights& norm) {
    return norm.scale != nullptr && norm.shift != nullptr;
}

// Images of one patch count side by side: one attention call takes them as heads of one sequence.
struct Run {
    int firstPatch;
    int images;
    int length;
};

std::vector<Run> runsOf(const int* imagePatches, int images) {
    std::vector<Run> runs;
    int patch = 0;
    for (int image = 0; image < images; ++image) {
        if (!runs.empty() && runs.back().length == imagePatches[image]) {
            ++runs.back().images;
        } else {
            runs.push_back({patch, 1, imagePatches[image]});
        }
        patch += imagePatches[image];
    }
    return runs;
}

// The forward pass's working memory: [patches, hidden] each, `wide` [patches, widest layer]; every
// value is written before it is read.
struct Buffers {
    WorkingMemory<float> x;       // the hidden states
    WorkingMemory<float> normed;  // a norm's output, then what a block adds to x
    WorkingMemory<float>
        wide;  // qkv, then the attended values and their rows; the feed-forward's inner values
    WorkingMemory<float> queries;
    WorkingMemory<float> keys;
    WorkingMemory<float> values;
    FloatProductScratch products;
};

void attentionBlock(const VisionTower& tower, const VisionBlockWeights& block, int patches, const float* cos,
                    const float* sin, const std::vector<Run>& runs, Buffers& work) {
    const int hidden = tower.hidden;
    const int width = hidden / tower.heads;
    const std::size_t count = static_cast<std::size_t>(patches) * hidden;
    normalise(work.x.data(), patches, hidden, block.norm1, tower.eps, work.normed.data());
    apply(work.normed.data(), patches, block.qkv, work.wide.data(), work.products);
    // Once the queries, keys and values are out of qkv, its memory holds the attended values [heads,
    // patches, width] and then their rows [patches, hidden].
    float* attended = work.wide.data();
    float* rows = work.wide.data() + count;
    for (const Run& run : runs) {
        // This run's queries, keys and values by head: [image · heads + head, patch, width].
        const int runPatches = run.images * run.length;
        forRows(runPatches, [&](int local) {
            const int patch = run.firstPatch + local;
            const int image = local / run.length;
            const int index = local % run.length;
            const float* source = work.wide.data() + static_cast<std::size_t>(patch) * 3 * hidden;
            const float* rowCos = cos + static_cast<std::size_t>(patch) * width;
            const float* rowSin = sin + static_cast<std::size_t>(patch) * width;
            for (int head = 0; head < tower.heads; ++head) {
                const std::size_t at =
                    ((static_cast<std::size_t>(image) * tower.heads + head) * run.length + index) * width +
                    static_cast<std::size_t>(run.firstPatch) * hidden;
                float* query = work.queries.data() + at;
                float* key = work.keys.data() + at;
                std::memcpy(query, source + head * width, sizeof(float) * width);
                std::memcpy(key, source + hidden + head * width, sizeof(float) * width);
                std::memcpy(work.values.data() + at, source + 2 * hidden + head * width,
                            sizeof(float) * width);
                rotateHalf(query, width, rowCos, rowSin);
                rotateHalf(key, width, rowCos, rowSin);
            }
        });
    }
    for (const Run& run : runs) {
        const std::size_t first = static_cast<std::size_t>(run.firstPatch) * hidden;
        const int heads = run.images * tower.heads;
        AttentionInput input{work.queries.data() + first,
                             work.keys.data() + first,
                             work.values.data() + first,
                             heads,
                             heads,
                             run.length,
                             run.length,
                             width,
                             1.0f / std::sqrt(static_cast<float>(width)),
                             false};
        input.kernel = Kernel::visionAttention;
        attention(input, attended + first);
    }
    for (const Run& run : runs) {
        const int runPatches = run.images * run.length;
        const std::size_t first = static_cast<std::size_t>(run.firstPatch) * hidden;
        forRows(runPatches, [&](int local) {
            const int image = local / run.length;
            const int index = local % run.length;
            float* target = rows + static_cast<std::size_t>(run.firstPatch + local) * hidden;
            for (int head = 0; head < tower.heads; ++head) {
                const std::size_t at =
                    first +
                    ((static_cast<std::size_t>(image) * tower.heads + head) * run.length + index) * width;
                std::memcpy(target + head * width, attended + at, sizeof(float) * width);
            }
        });
    }
    apply(rows, patches, block.proj, work.normed.data(), work.products);
    addRows(work.x.data(), work.normed.data(), patches, hidden);
}

void feedForwardBlock(const VisionTower& tower, const VisionBlockWeights& block, int patches, Buffers& work) {
    const int hidden = tower.hidden;
    normalise(work.x.data(), patches, hidden, block.norm2, tower.eps, work.normed.data());
    apply(work.normed.data(), patches, block.fc1, work.wide.data(), work.products);
    geluTanh(work.wide.data(), static_cast<std::size_t>(patches) * block.fc1.out, work.wide.data());
    apply(work.wide.data(), patches, block.fc2, work.normed.data(), work.products);
    addRows(work.x.data(), work.normed.data(), patches, hidden);
}

}  // namespace

DenseWeights dense(WeightValues weight, const float* bias, int in, int out) {
    DenseWeights dense;
    if ((weight.values != nullptr || weight.bfloat16 != nullptr) && in >= 0 && out > 0) {
        dense.weight = weight.bfloat16 != nullptr ? packBfloat16(weight.bfloat16, out, in)
                                                  : packFloat(weight.values, out, in);
        dense.bias = bias;
        dense.in = in;
        dense.out = out;
    }
    return dense;
}

bool isComplete(const VisionTower& tower) {
    const int hidden = tower.hidden;
    if (hidden <= 0 || tower.heads <= 0 || hidden % tower.heads != 0 || (hidden / tower.heads) % 2 != 0 ||
        tower.mergeSize <= 0 || !fits(tower.patchEmbedding, tower.patchEmbedding.in, hidden) ||
        tower.patchEmbedding.in <= 0 || !fits(tower.mergerNorm) ||
        !fits(tower.mergerFc1, hidden * tower.mergeSize, tower.mergerFc1.out) ||
        !fits(tower.mergerFc2, tower.mergerFc1.out, tower.mergerFc2.out) || tower.mergerFc2.out <= 0) {
        return false;
    }
    return std::all_of(tower.blocks.begin(), tower.blocks.end(), [&](const VisionBlockWeights& block) {
        return fits(block.norm1) && fits(block.norm2) && fits(block.qkv, hidden, 3 * hidden) &&
               fits(block.proj, hidden, hidden) && fits(block.fc1, hidden, block.fc1.out) &&
               block.fc1.out > 0 && fits(block.fc2, block.fc1.out, hidden);
    });
}

void forward(const VisionTower& tower, const float* pixels, const float* positions, int patches,
             const float* cos, const float* sin, const int* imagePatches, int images, float* out) {
    if (patches <= 0) {
        return;
    }
    const int hidden = tower.hidden;
    const int values = tower.patchEmbedding.in;
    const int width = hidden / tower.heads;
    // Images a group at a time (each image attends only to its own patches, so groups are independent):
    // the working memory is a group's.
    std::vector<std::pair<int, int>> groups;  // first image, images
    int largest = 0;
    for (int image = 0, patchesInGroup = 0; image < images; ++image) {
        if (groups.empty() || patchesInGroup + imagePatches[image] > kGroupPatches) {
            groups.push_back({image, 0});
            patchesInGroup = 0;
        }
        ++groups.back().second;
        patchesInGroup += imagePatches[image];
        largest = std::max(largest, patchesInGroup);
    }
    int widest = 3 * hidden;
    for (const VisionBlockWeights& block : tower.blocks) {
        widest = std::max(widest, block.fc1.out);
    }
    const std::size_t count = static_cast<std::size_t>(largest) * hidden;
    Buffers work;
    work.x.grown(count);
    work.normed.grown(count);
    work.wide.grown(std::max(static_cast<std::size_t>(largest) * widest,
                             static_cast<std::size_t>(largest / tower.mergeSize) * tower.mergerFc1.out));
    work.queries.grown(count);
    work.keys.grown(count);
    work.values.grown(count);
    int first = 0;
    for (const auto& [firstImage, groupImages] : groups) {
        int groupPatches = 0;
        for (int image = firstImage; image < firstImage + groupImages; ++image) {
            groupPatches += imagePatches[image];
        }
        apply(pixels + static_cast<std::size_t>(first) * values, groupPatches, tower.patchEmbedding,
              work.x.data(), work.products);
        if (positions != nullptr) {
            addRows(work.x.data(), positions + static_cast<std::size_t>(first) * hidden, groupPatches,
                    hidden);
        }
        const std::vector<Run> runs = runsOf(imagePatches + firstImage, groupImages);
        const float* groupCos = cos + static_cast<std::size_t>(first) * width;
        const float* groupSin = sin + static_cast<std::size_t>(first) * width;
        for (const VisionBlockWeights& block : tower.blocks) {
            attentionBlock(tower, block, groupPatches, groupCos, groupSin, runs, work);
            feedForwardBlock(tower, block, groupPatches, work);
        }
        // The merger: normalised patches, each group of mergeSize consecutive ones as one row.
        const int merged = groupPatches / tower.mergeSize;
        normalise(work.x.data(), groupPatches, hidden, tower.mergerNorm, tower.eps, work.normed.data());
        float* inner = work.wide.data();
        apply(work.normed.data(), merged, tower.mergerFc1, inner, work.products);
        gelu(inner, static_cast<std::size_t>(merged) * tower.mergerFc1.out);
        apply(inner, merged, tower.mergerFc2,
              out + static_cast<std::size_t>(first / tower.mergeSize) * tower.mergerFc2.out, work.products);
        first += groupPatches;
    }
}

}  // namespace orvalen::bridge_kernels
