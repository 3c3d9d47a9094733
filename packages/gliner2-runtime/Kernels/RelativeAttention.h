// RelativeAttention.h: DeBERTa's disentangled self-attention after its projections, per record and
// head, without copying the heads out of the projections:
//   scores[i][j] = (q_i · k_j + q_i · pk[c2p[i][j]] + k_j · pq[p2c[j][i]]) / scale + mask[j]
//   out_i = Σ_j softmax_j(scores[i]) · v_j
// With both position terms off (and no mask) it is plain softmax attention, as the model bridge's
// vision tower uses it.
// q, k and v are the head's slices of one projection row per token; pk and pq are the head's slices of
// the key and query projections of the relative table's rows. The three products per head run with
// MatrixProduct on the thread that took the head; heads are dealt out to the shared compute threads.
#pragma once

#include <cstdint>

namespace gliner2::kernels {

struct RelativeAttentionInput {
    int batch;
    int length;
    int heads;
    int headDim;
    const float* projections;  // [batch, length, 3 · heads · headDim]: query, key, value side by side
    // [tableRows, heads · headDim]: the key and the query projections of the table rows the indices
    // name; either is nullptr when its term is off (its indices are then not read).
    const float* positionKeys;
    const float* positionQueries;
    int tableRows;
    const std::int32_t* contentToPosition;  // [length, length]: row of positionKeys for query i, key j
    const std::int32_t* positionToContent;  // [length, length]: row of positionQueries for key j, query i
    const float* additiveMask;              // [batch, length], added to every query's scores; or nullptr
    float scale;
};

// out: [batch, length, heads · headDim], the heads' outputs side by side.
void relativeAttention(const RelativeAttentionInput& input, float* out);

}  // namespace gliner2::kernels
