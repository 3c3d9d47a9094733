#include "ModuleUpdates.h"

#include <iostream>

namespace gliner2::layers {

namespace {

// The parameters to hand to the layer's update: only the arrays that are present.
WeightMap presentArrays(const std::optional<mx::array>& weight, const std::optional<mx::array>& bias) {
    WeightMap parameters;
    if (weight) {
        parameters.insert_or_assign("weight", *weight);
    }
    if (bias) {
        parameters.insert_or_assign("bias", *bias);
    }
    return parameters;
}

}  // namespace

void updateLinearWeights(Linear& layer, const std::optional<mx::array>& weight,
                         const std::optional<mx::array>& bias, const std::optional<std::string>& debugKey) {
    if (!weight && debugKey) {
        std::cout << "⚠️ WARNING: weight is nil for '" << *debugKey
                  << "', keeping random initialization!\n";
    }
    if (!bias && layer.hasBias() && debugKey) {
        std::cout << "⚠️ WARNING: bias is nil for '" << *debugKey
                  << "', keeping random initialization!\n";
    }
    const WeightMap parameters = presentArrays(weight, bias);
    if (!parameters.empty()) {
        layer.update(parameters);
    } else if (debugKey) {
        std::cout << "❌ ERROR: No weights loaded for '" << *debugKey << "'!\n";
    }
}

void updateLayerNormWeights(LayerNorm& layer, const std::optional<mx::array>& weight,
                            const std::optional<mx::array>& bias) {
    layer.update(presentArrays(weight, bias));
}

void updateEmbeddingWeights(Embedding& layer, const std::optional<mx::array>& weight) {
    layer.update(presentArrays(weight, std::nullopt));
}

std::string joinName(std::string_view prefix, std::string_view name) {
    return prefix.empty() ? std::string(name) : std::string(prefix) + "." + std::string(name);
}

std::optional<mx::array> findWeight(const WeightMap& weights, std::string_view prefix,
                                    std::string_view name) {
    const auto found = weights.find(joinName(prefix, name));
    if (found == weights.end()) {
        return std::nullopt;
    }
    return found->second;
}

void loadLinearFromDict(Linear& layer, const WeightMap& weights, std::string_view prefix) {
    updateLinearWeights(layer, findWeight(weights, prefix, "weight"), findWeight(weights, prefix, "bias"));
}

void loadLayerNormFromDict(LayerNorm& layer, const WeightMap& weights, std::string_view prefix) {
    updateLayerNormWeights(layer, findWeight(weights, prefix, "weight"), findWeight(weights, prefix, "bias"));
}

void loadEmbeddingFromDict(Embedding& layer, const WeightMap& weights, std::string_view prefix) {
    updateEmbeddingWeights(layer, findWeight(weights, prefix, "weight"));
}

}  // namespace gliner2::layers
