// VisionTower.h: the vision tower of the shipped architecture (mlx-vlm's qwen3_vl vision model) from
// its patch embedding on: the images' patches (as mlx-vlm's processor cuts them) through the patch
// embedding, plus the position embedding (which the bridge interpolates, with the rotary angles, as
// mlx-vlm computes them), then every block and the patch merger, in one call. The patch embedding is a
// linear layer: mlx-vlm's Conv3d has a kernel and stride of one patch. Each block, as mlx-vlm computes
// it, over the patches of all images at once:
//   x += proj(attention(rotary(q), rotary(k), v))  with q, k, v = qkv(layerNorm1(x)), each image's
//        patches attending among themselves (Attention.h)
//   x += fc2(gelu_tanh(fc1(layerNorm2(x))))
// and the merger: y = fc2(gelu(fc1(layerNorm(x) with each group of `mergeSize` patches side by side))).
//
// The linear layers' weights come as float32 or as bfloat16 bits (as the model ships them); they are
// repacked when the tower is made (FloatProduct.h), so the caller may free them afterwards, and their
// products run on the shared compute threads. Biases and norms are float32, read where they lie: the
// caller keeps them alive and unchanged.
#pragma once

#include <BridgeKernels/FloatProduct.h>

#include <cstdint>
#include <vector>

namespace orvalen::bridge_kernels {

// A linear layer: its weight [out, in] repacked (dense() packs it) and bias [out] (or none).
struct DenseWeights {
    PackedFloatMatrix weight;
    const float* bias = nullptr;
    int in = 0;
    int out = 0;
};

// A weight matrix as the caller holds it: float32 values, or bfloat16 bits.
struct WeightValues {
    const float* values = nullptr;
    const std::uint16_t* bfloat16 = nullptr;
};

// The linear layer of weight [out, in] (none given: none, which no tower takes) and bias.
DenseWeights dense(WeightValues weight, const float* bias, int in, int out);

struct NormWeights {
    const float* scale = nullptr;
    const float* shift = nullptr;
};

struct VisionBlockWeights {
    NormWeights norm1;
    DenseWeights qkv;  // [3 · hidden, hidden]: queries, keys, values, each head by head
    DenseWeights proj;
    NormWeights norm2;
    DenseWeights fc1;
    DenseWeights fc2;
};

struct VisionTower {
    int hidden = 0;
    int heads = 0;
    float eps = 0.0f;
    DenseWeights patchEmbedding;  // [hidden, values of a patch]
    std::vector<VisionBlockWeights> blocks;
    NormWeights mergerNorm;
    int mergeSize = 0;  // patches merged into one output row
    DenseWeights mergerFc1;
    DenseWeights mergerFc2;
};

// Whether forward() takes the tower: its sizes fit together.
bool isComplete(const VisionTower& tower);

// out [patches / mergeSize, mergerFc2.out] for the patches' values [patches, patchEmbedding.in], their
// position embeddings [patches, hidden] (nullptr: none), the rotary angles' cos and sin
// [patches, hidden / heads] and the images' patch counts (`images` of them, summing to `patches`,
// each a multiple of mergeSize).
void forward(const VisionTower& tower, const float* pixels, const float* positions, int patches,
             const float* cos, const float* sin, const int* imagePatches, int images, float* out);

}  // namespace orvalen::bridge_kernels
