// GatedDelta.h: the gated delta rule of the language model's linear-attention layers, token by token,
// as mlx-vlm's reference ops compute it. Per value head, with a state S of [valueDim, keyDim]:
//   S = S · g_t;   d = (v_t − S k_t) · beta_t;   S = S + d k_tᵀ;   y_t = S q_t
// Each row of S (one value index) evolves on its own: its next value needs only its own row, the
// token's key and query, and its own value entry. So the rows are dealt out to the shared compute
// threads in blocks, and a block goes through every token with its rows in the core's L1 cache: the
// whole prompt's recurrence runs on every core, with nothing handed from thread to thread.
#pragma once

#include <cstddef>

namespace orvalen::bridge_kernels {

struct GatedDeltaInput {
    // Per token: queries and keys [keyHeads, keyDim], values [valueHeads, valueDim], each token's row
    // of them `tokenStride` floats after the previous one's.
    const float* queries;
    const float* keys;
    const float* values;
    std::size_t tokenStride;
    const float* gates;  // [tokens, valueHeads]
    const float* betas;  // [tokens, valueHeads]
    int tokens;
    int keyHeads;
    int valueHeads;  // a multiple of keyHeads: value head h reads key head h / (valueHeads / keyHeads)
    int keyDim;
    int valueDim;
};

// state: [valueHeads, valueDim, keyDim], carried in and out; out: [tokens, valueHeads, valueDim].
void gatedDelta(const GatedDeltaInput& input, float* state, float* out);

}  // namespace orvalen::bridge_kernels
