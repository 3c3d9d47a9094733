// CompletePairs.h: the count head's loaders take some layers only as a whole: a weight and its bias
// together, or nothing (the layer then keeps what it had). A Linear or LayerNorm under a prefix p
// reads p.weight and p.bias.
#pragma once

#include <Layers/LayerNorm.h>
#include <Layers/Linear.h>

#include <string_view>

namespace gliner2::heads {

// Returns whether the pair was there (and loaded).
bool loadCompleteLinear(layers::Linear& layer, const layers::WeightMap& weights, std::string_view prefix);
bool loadCompleteLayerNorm(layers::LayerNorm& layer, const layers::WeightMap& weights,
                           std::string_view prefix);

}  // namespace gliner2::heads
