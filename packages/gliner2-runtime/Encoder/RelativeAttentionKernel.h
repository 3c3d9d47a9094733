// RelativeAttentionKernel.h: the disentangled attention after its projections as one lazy mlx
// operation, computed by the runtime's kernel (Kernels/RelativeAttention.h): the content scores, the
// two relative terms gathered by the position index, the mask, the softmax and the values' weighted
// sum, per record and head, without copying a head out of the projections.
#pragma once

#include <Encoder/RelativePositions.h>

#include <optional>

namespace gliner2::encoder {

struct RelativeAttentionOperands {
    mx::array projections;  // [B, L, 3H]: the query, key and value projections side by side
    int heads;
    float scale;
    // [rows, H]: the key (content-to-position) and query (position-to-content) projections of the
    // relative table rows `index` reads, or none to leave that term out.
    std::optional<mx::array> positionKeys;
    std::optional<mx::array> positionQueries;
    const RelativeAttentionIndex& index;
    std::optional<mx::array> additiveMask;  // [B, 1, 1, L]
};

// The heads' outputs side by side: [B, L, H].
mx::array relativeAttentionKernel(const RelativeAttentionOperands& operands);

}  // namespace gliner2::encoder
