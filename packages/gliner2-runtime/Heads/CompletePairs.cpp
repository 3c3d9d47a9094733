#include "CompletePairs.h"

#include <Layers/ModuleUpdates.h>

namespace gliner2::heads {

bool loadCompleteLinear(layers::Linear& layer, const layers::WeightMap& weights, std::string_view prefix) {
    const auto weight = layers::findWeight(weights, prefix, "weight");
    const auto bias = layers::findWeight(weights, prefix, "bias");
    if (!weight || !bias) {
        return false;
    }
    layers::updateLinearWeights(layer, weight, bias);
    return true;
}

bool loadCompleteLayerNorm(layers::LayerNorm& layer, const layers::WeightMap& weights,
                           std::string_view prefix) {
    const auto weight = layers::findWeight(weights, prefix, "weight");
    const auto bias = layers::findWeight(weights, prefix, "bias");
    if (!weight || !bias) {
        return false;
    }
    layers::updateLayerNormWeights(layer, weight, bias);
    return true;
}

}  // namespace gliner2::heads
