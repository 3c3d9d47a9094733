#include "DeBERTaLayer.h"

#include <Layers/ModuleUpdates.h>

#include <mlx/ops.h>

namespace gliner2::encoder {

DeBERTaLayer::DeBERTaLayer(int hiddenSize, int intermediateSize, int numHeads, int positionBuckets,
                           int maxPosition, float dropoutProb, float layerNormEps)
    : attention(hiddenSize, numHeads, positionBuckets, maxPosition, dropoutProb, {"c2p", "p2c"}),
      attentionOutputDense(hiddenSize, hiddenSize),
      attentionLayerNorm(hiddenSize, layerNormEps),
      intermediateDense(hiddenSize, intermediateSize),
      outputDense(intermediateSize, hiddenSize),
      outputLayerNorm(hiddenSize, layerNormEps),
      dropout(dropoutProb) {
    addChild("attention", attention);
    addChild("attentionOutputDense", attentionOutputDense);
    addChild("attentionLayerNorm", attentionLayerNorm);
    addChild("intermediateDense", intermediateDense);
    addChild("outputDense", outputDense);
    addChild("outputLayerNorm", outputLayerNorm);
    addChild("dropout", dropout);
}

mx::array DeBERTaLayer::operator()(const mx::array& hidden, const mx::array& relativeTable,
                                   const RelativeAttentionIndex& index,
                                   const std::optional<mx::array>& additiveMask) const {
    // Each LayerNorm adds its residual itself, and the GELU is applied as the product is stored.
    const mx::array attended =
        dropout(attentionOutputDense(attention(hidden, relativeTable, index, additiveMask)));
    const mx::array afterAttention = attentionLayerNorm(attended, hidden);
    const mx::array widened = intermediateDense(afterAttention, kernels::Activation::gelu);
    return outputLayerNorm(dropout(outputDense(widened)), afterAttention);
}

void DeBERTaLayer::loadWeights(const layers::WeightMap& weights, std::string_view prefix) {
    attention.loadWeights(weights, layers::joinName(prefix, "attention.self"));
    layers::loadLinearFromDict(attentionOutputDense, weights,
                               layers::joinName(prefix, "attention.output.dense"));
    layers::loadLayerNormFromDict(attentionLayerNorm, weights,
                                  layers::joinName(prefix, "attention.output.LayerNorm"));
    layers::loadLinearFromDict(intermediateDense, weights, layers::joinName(prefix, "intermediate.dense"));
    layers::loadLinearFromDict(outputDense, weights, layers::joinName(prefix, "output.dense"));
    layers::loadLayerNormFromDict(outputLayerNorm, weights, layers::joinName(prefix, "output.LayerNorm"));
}

}  // namespace gliner2::encoder
