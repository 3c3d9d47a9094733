// CausalAttention.h: the language model's attention over a prompt: softmax attention in which the
// queries are the last `queryLength` tokens of the keys' sequence and each sees the keys up to its
// own token, with several query heads reading one key head (grouped queries).
//   out[h][i] = Σ_{j ≤ keyLength − queryLength + i} softmax_j(q[h][i] · k[g][j] · scale) v[g][j],
//   g = h / (heads / keyHeads)
// mlx's CPU back end computes every score of the square and masks half of them, one exp at a time
// (18 ns each). Here a task takes 32 queries of one head and only the keys they see: the products
// run on the entity runtime's MatrixProduct on the task's thread, the softmax eight at a time.
#pragma once

namespace orvalen::bridge_kernels {

struct CausalAttentionInput {
    const float* queries;  // [heads, queryLength, headDim]
    const float* keys;     // [keyHeads, keyLength, headDim]
    const float* values;   // [keyHeads, keyLength, headDim]
    int heads;
    int keyHeads;  // divides heads
    int queryLength;
    int keyLength;  // ≥ queryLength
    int headDim;
    float scale;
};

bool isSupported(const CausalAttentionInput& input);

// out: [heads, queryLength, headDim]. The input must be supported (isSupported()).
void causalAttention(const CausalAttentionInput& input, float* out);

}  // namespace orvalen::bridge_kernels
