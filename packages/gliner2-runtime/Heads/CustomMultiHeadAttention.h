// CustomMultiHeadAttention.h: unmasked multi-head attention in the downscaled transformer, with four
// projections of width `dims` (each Linear dims→dims with a bias). For queries, keys and values
// [N, S, dims], h heads of width e = dims / h:
//   q, k, v = projections, split into heads [N, h, S, e]
//   weights = softmax(q·kᵀ / √e) over the keys (√e in 32-bit floats; the ordinary softmax)
//   output  = outProj(weights·v, heads joined back to [N, S, dims])
// No mask, no dropout on the weights, no bias on the scores.
#pragma once

#include <Layers/Linear.h>

namespace gliner2::heads {

namespace mx = mlx::core;

class CustomMultiHeadAttention final : public layers::Module {
public:
    // `numHeads` must divide `dims`.
    CustomMultiHeadAttention(int dims, int numHeads);

    mx::array operator()(const mx::array& queries, const mx::array& keys, const mx::array& values) const;

    int dims() const { return dims_; }
    int numHeads() const { return numHeads_; }
    int headDim() const { return headDim_; }

    layers::Linear queryProj;
    layers::Linear keyProj;
    layers::Linear valueProj;
    layers::Linear outProj;

private:
    mx::array splitHeads(const mx::array& projected, int groups, int positions) const;

    int dims_;
    int numHeads_;
    int headDim_;
};

}  // namespace gliner2::heads
