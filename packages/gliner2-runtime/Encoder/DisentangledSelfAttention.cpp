#include "DisentangledSelfAttention.h"

#include <Encoder/RelativeAttentionKernel.h>
#include <Layers/KernelOps.h>
#include <Layers/ModuleUpdates.h>

#include <mlx/ops.h>

#include <cmath>

namespace gliner2::encoder {

namespace {

// Rows firstRow … firstRow + rowCount − 1 of a [P, H] projection of the table.
mx::array rowsRead(const mx::array& projection, const RelativeAttentionIndex& index) {
    return mx::slice(projection, {index.firstRow, 0}, {index.firstRow + index.rowCount, projection.shape(1)});
}

// The rows read, split into heads and transposed: [n, d, rows].
mx::array rowsTransposed(const mx::array& projection, const RelativeAttentionIndex& index, int heads) {
    const mx::array rows = rowsRead(projection, index);
    return mx::transpose(mx::reshape(rows, {index.rowCount, heads, rows.shape(1) / heads}), {1, 2, 0});
}

// Gathers scores [B, n, L, rows] along the last axis with a per-(i, j) row index [L, L].
mx::array gatherRows(const mx::array& scores, const mx::array& rowIndex) {
    const mx::Shape target{scores.shape(0), scores.shape(1), rowIndex.shape(0), rowIndex.shape(1)};
    return mx::take_along_axis(scores, mx::broadcast_to(rowIndex, target), -1);
}

}  // namespace

DisentangledSelfAttention::DisentangledSelfAttention(int hiddenSize, int numHeads, int positionBuckets,
                                                     int maxPosition, float dropoutProb,
                                                     std::set<std::string> posAttType)
    : queryProj(hiddenSize, hiddenSize),
      keyProj(hiddenSize, hiddenSize),
      valueProj(hiddenSize, hiddenSize),
      dropout(dropoutProb),
      hiddenSize_(hiddenSize),
      numHeads_(numHeads),
      headDim_(hiddenSize / numHeads),
      positionBuckets_(positionBuckets),
      maxPosition_(maxPosition),
      posAttType_(std::move(posAttType)) {
    const int terms = (usesContentToPosition() ? 1 : 0) + (usesPositionToContent() ? 1 : 0);
    scaleFactor_ = std::sqrt(static_cast<float>(headDim_ * (1 + terms)));
    addChild("queryProj", queryProj);
    addChild("keyProj", keyProj);
    addChild("valueProj", valueProj);
    addChild("dropout", dropout);
}

mx::array DisentangledSelfAttention::splitHeads(const mx::array& projected) const {
    const int batch = projected.shape(0);
    const int length = projected.shape(1);
    return mx::transpose(mx::reshape(projected, {batch, length, numHeads_, headDim_}), {0, 2, 1, 3});
}

const std::vector<mx::array>& DisentangledSelfAttention::projectedTable(
    const mx::array& relativeTable) const {
    const auto compute = [&] {
        return std::vector<mx::array>{keyProj(relativeTable), queryProj(relativeTable)};
    };
    return projections_.get(
        {relativeTable, keyProj.weight(), keyProj.bias(), queryProj.weight(), queryProj.bias()}, compute);
}

mx::array DisentangledSelfAttention::operator()(const mx::array& hidden, const mx::array& relativeTable,
                                                const RelativeAttentionIndex& index,
                                                const std::optional<mx::array>& additiveMask) const {
    const mx::array projections = layers::linearKernel(hidden, {{queryProj.weight(), queryProj.bias()},
                                                                {keyProj.weight(), keyProj.bias()},
                                                                {valueProj.weight(), valueProj.bias()}});
    if (dropout.isTraining()) {
        return trainingAttention(projections, relativeTable, index, additiveMask);
    }
    std::optional<mx::array> positionKeys;
    std::optional<mx::array> positionQueries;
    if (usesContentToPosition() || usesPositionToContent()) {
        const std::vector<mx::array>& table = projectedTable(relativeTable);
        if (usesContentToPosition()) {
            positionKeys = rowsRead(table[0], index);
        }
        if (usesPositionToContent()) {
            positionQueries = rowsRead(table[1], index);
        }
    }
    return relativeAttentionKernel(
        {projections, numHeads_, scaleFactor_, positionKeys, positionQueries, index, additiveMask});
}

mx::array DisentangledSelfAttention::trainingAttention(const mx::array& projections,
                                                       const mx::array& relativeTable,
                                                       const RelativeAttentionIndex& index,
                                                       const std::optional<mx::array>& additiveMask) const {
    const int batch = projections.shape(0);
    const int length = projections.shape(1);
    const auto part = [&](int which) {
        return splitHeads(
            mx::slice(projections, {0, 0, which * hiddenSize_}, {batch, length, (which + 1) * hiddenSize_}));
    };
    const mx::array query = part(0);
    const mx::array key = part(1);
    const mx::array value = part(2);
    const mx::array scale(scaleFactor_, projections.dtype());

    mx::array scores = mx::matmul(query, mx::transpose(mx::divide(key, scale), {0, 1, 3, 2}));
    if (usesContentToPosition() || usesPositionToContent()) {
        const std::vector<mx::array>& table = projectedTable(relativeTable);
        if (usesContentToPosition()) {
            // [b, h, i, j] = Q[b, h, i] · keyProj(R)[row of bucket(i − j)]
            const mx::array byRow = mx::matmul(query, rowsTransposed(table[0], index, numHeads_));
            scores = mx::add(scores, mx::divide(gatherRows(byRow, index.contentToPosition), scale));
        }
        if (usesPositionToContent()) {
            // [b, h, i, j] = K[b, h, j] · queryProj(R)[row k − bucket(j − i)]: gathered with the key
            // position first, then the two position axes swapped.
            const mx::array byRow = mx::matmul(key, rowsTransposed(table[1], index, numHeads_));
            const mx::array keyFirst = gatherRows(byRow, index.positionToContent);
            scores = mx::add(scores, mx::divide(mx::swapaxes(keyFirst, -1, -2), scale));
        }
    }
    if (additiveMask) {
        scores = mx::add(scores, *additiveMask);
    }
    const mx::array probabilities = dropout(mx::softmax(scores, -1));
    const mx::array context = mx::matmul(probabilities, value);
    return mx::reshape(mx::transpose(context, {0, 2, 1, 3}), {batch, length, hiddenSize_});
}

void DisentangledSelfAttention::loadWeights(const layers::WeightMap& weights, std::string_view prefix) {
    layers::loadLinearFromDict(queryProj, weights, layers::joinName(prefix, "query_proj"));
    layers::loadLinearFromDict(keyProj, weights, layers::joinName(prefix, "key_proj"));
    layers::loadLinearFromDict(valueProj, weights, layers::joinName(prefix, "value_proj"));
}

}  // namespace gliner2::encoder
