// VisionTower.h: the vision tower of the shipped architecture (mlx-vlm's qwen3_vl vision model) from
// its first block on: the patches' hidden states after the patch embedding and the position
// embedding (which mlx-vlm computes, with the rotary angles) go through every block and the patch
// merger in one call. Each block, as mlx-vlm computes it, over the patches of all images at once:
//   x += proj(attention(rotary(q), rotary(k), v))  with q, k, v = qkv(layerNorm1(x)), each image's
//        patches attending among themselves (Attention.h)
//   x += fc2(gelu_tanh(fc1(layerNorm2(x))))
// and the merger: y = fc2(gelu(fc1(layerNorm(x) with each group of `mergeSize` patches side by side))).
//
// The weights are float32 (the bridge widens the tower's bfloat16 weights when it loads the model).
// The linear layers' weights are repacked when the tower is made (FloatProduct.h), their products run
// on the shared compute threads; biases and norms are read where they lie: the caller keeps them
// alive and unchanged.
#pragma once

#include <BridgeKernels/FloatProduct.h>

#include <vector>

namespace orvalen::bridge_kernels {

// A linear layer: its weight [out, in] repacked (dense() packs it) and bias [out] (or none).
struct DenseWeights {
    PackedFloatMatrix weight;
    const float* bias = nullptr;
    int in = 0;
    int out = 0;
};

// The linear layer of weight [out, in] (nullptr: none, which no tower takes) and bias.
DenseWeights dense(const float* weight, const float* bias, int in, int out);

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
    std::vector<VisionBlockWeights> blocks;
    NormWeights mergerNorm;
    int mergeSize = 0;  // patches merged into one output row
    DenseWeights mergerFc1;
    DenseWeights mergerFc2;
};

// Whether forward() takes the tower: its sizes fit together.
bool isComplete(const VisionTower& tower);

// out [patches / mergeSize, mergerFc2.out] for x [patches, hidden] (changed: it holds the last block's
// output afterwards), the rotary angles' cos and sin [patches, hidden / heads] and the images'
// patch counts (`images` of them, summing to `patches`, each a multiple of mergeSize).
void forward(const VisionTower& tower, float* x, int patches, const float* cos, const float* sin,
             const int* imagePatches, int images, float* out);

}  // namespace orvalen::bridge_kernels
