// Attention.h: softmax attention of several heads over one sequence, the products and the softmax
// of a block of queries at a time, so that a block's scores stay in the processor's cache:
//   out[h][i] = Σ_j softmax_j(q[h][i] · k[g][j] · scale) v[g][j],   g = h / (heads / keyHeads)
// over every key j (the vision tower: each image's patches attend among themselves), or, causal, over
// the keys up to the query's own token, the queries being the last queryLength tokens of the keys'
// sequence (the language model's prompt, with several query heads reading one key head).
// mlx's CPU back end computes each exp of the softmax one at a time (18 ns), and for a causal mask
// every score of the square; here the softmax runs eight at a time and a causal block computes only
// the scores its queries see. A task takes one block of one head. On the AVX2 path, for head sizes
// that are a multiple of 16 up to 64 (the vision tower's), both of its products are register tiles
// of six queries by sixteen keys (or value dimensions), the keys transposed into panels of sixteen
// once per call and the values read as they lie; otherwise they run on the entity runtime's
// MatrixProduct on the task's thread (blocks of 32 queries). A few queries (generating a token) take
// a path of their own: each head's scores, softmax and weighted sum of the values straight from the
// keys and values as they lie, with no copy of them.
// The vision tower's attention is a kernel of its own (Kernel::visionAttention): on avx512-bf16 both of
// its products take bfloat16 dot products, the queries, keys, values and softmax weights rounded to
// bfloat16 once each (AttentionAvx512Bf16.cpp); the language model's stays float32.
#pragma once

#include <BridgeKernels/KernelPaths.h>

#include <cstddef>

namespace orvalen::bridge_kernels {

struct AttentionInput {
    const float* queries;  // [heads, queryLength, headDim]
    const float* keys;     // [keyHeads, keyLength, headDim]
    const float* values;   // [keyHeads, keyLength, headDim]
    int heads;
    int keyHeads;  // divides heads
    int queryLength;
    int keyLength;  // ≥ queryLength when causal
    int headDim;
    float scale;
    bool causal;
    // Floats from one key head's keys (and values) to the next's: 0 for keyLength · headDim, keys
    // packed one head after another; more for a cache that holds room for later tokens.
    std::size_t keyHeadStride = 0;
    // The kernel whose path the call takes: the vision tower's calls are Kernel::visionAttention.
    Kernel kernel = Kernel::attention;
};

bool isSupported(const AttentionInput& input);

// out: [heads, queryLength, headDim]. The input must be supported (isSupported()).
void attention(const AttentionInput& input, float* out);

}  // namespace orvalen::bridge_kernels
