// ModuleUpdates.h: move arrays from a weight dictionary into one Linear, LayerNorm or Embedding layer.
// Every weight loader of the runtime ends here. An absent array leaves that parameter as it was;
// shapes and element types are not checked (a wrong shape shows when the layer is used). Nothing
// here fails.
//
// With a debug key, updateLinearWeights reports what it could not load on standard output, one line
// each, in this order:
//   ⚠️ WARNING: weight is nil for '<key>', keeping random initialization!
//   ⚠️ WARNING: bias is nil for '<key>', keeping random initialization!   (only if the layer has a bias)
//   ❌ ERROR: No weights loaded for '<key>'!                               (when neither array came)
// Without a debug key it prints nothing.
#pragma once

#include <Layers/Embedding.h>
#include <Layers/LayerNorm.h>
#include <Layers/Linear.h>

#include <optional>
#include <string>
#include <string_view>

namespace gliner2::layers {

void updateLinearWeights(Linear& layer, const std::optional<mx::array>& weight,
                         const std::optional<mx::array>& bias,
                         const std::optional<std::string>& debugKey = std::nullopt);
void updateLayerNormWeights(LayerNorm& layer, const std::optional<mx::array>& weight,
                            const std::optional<mx::array>& bias);
void updateEmbeddingWeights(Embedding& layer, const std::optional<mx::array>& weight);

// These read prefix + ".weight" and prefix + ".bias" ("weight" and "bias" for an empty prefix).
void loadLinearFromDict(Linear& layer, const WeightMap& weights, std::string_view prefix);
void loadLayerNormFromDict(LayerNorm& layer, const WeightMap& weights, std::string_view prefix);
void loadEmbeddingFromDict(Embedding& layer, const WeightMap& weights, std::string_view prefix);

// prefix + "." + name, or just name for an empty prefix: how loaders form tensor names.
std::string joinName(std::string_view prefix, std::string_view name);
// The weight dictionary's entry for joinName(prefix, name), if any.
std::optional<mx::array> findWeight(const WeightMap& weights, std::string_view prefix, std::string_view name);

}  // namespace gliner2::layers
