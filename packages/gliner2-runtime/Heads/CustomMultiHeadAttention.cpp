#include "CustomMultiHeadAttention.h"

#include <mlx/ops.h>

#include <cmath>

namespace gliner2::heads {

CustomMultiHeadAttention::CustomMultiHeadAttention(int dims, int numHeads)
    : queryProj(dims, dims),
      keyProj(dims, dims),
      valueProj(dims, dims),
      outProj(dims, dims),
      dims_(dims),
      numHeads_(numHeads),
      headDim_(dims / numHeads) {
    addChild("queryProj", queryProj);
    addChild("keyProj", keyProj);
    addChild("valueProj", valueProj);
    addChild("outProj", outProj);
}

mx::array CustomMultiHeadAttention::splitHeads(const mx::array& projected, int groups, int positions) const {
    return mx::transpose(mx::reshape(projected, {groups, positions, numHeads_, headDim_}), {0, 2, 1, 3});
}

mx::array CustomMultiHeadAttention::operator()(const mx::array& queries, const mx::array& keys,
                                               const mx::array& values) const {
    const int groups = queries.shape(0);
    const int positions = queries.shape(1);
    const mx::array q = splitHeads(queryProj(queries), groups, positions);
    const mx::array k = splitHeads(keyProj(keys), groups, positions);
    const mx::array v = splitHeads(valueProj(values), groups, positions);
    const mx::array scale(std::sqrt(static_cast<float>(headDim_)), queries.dtype());
    const mx::array scores = mx::divide(mx::matmul(q, mx::transpose(k, {0, 1, 3, 2})), scale);
    const mx::array weights = mx::softmax(scores, -1);
    const mx::array joined =
        mx::reshape(mx::transpose(mx::matmul(weights, v), {0, 2, 1, 3}), {groups, positions, dims_});
    return outProj(joined);
}

}  // namespace gliner2::heads
