#include "SpanRepLayer.h"

#include <Config/RawValues.h>
#include <Layers/ModuleUpdates.h>

namespace gliner2::heads {

namespace {

constexpr config::RawValue<SpanMode> kSpanModes[] = {{SpanMode::markerV0, "markerV0"}};

}  // namespace

std::string_view rawValue(SpanMode mode) {
    return config::rawTextOf(kSpanModes, mode);
}

std::optional<SpanMode> spanModeFromRawValue(std::string_view text) {
    return config::valueOfRawText(kSpanModes, text);
}

SpanRepLayer::SpanRepLayer(int hiddenSize, int maxWidth, SpanMode /*spanMode: markerV0 is the only one*/,
                           float dropout)
    : spanRepLayer(hiddenSize, maxWidth, dropout) {
    addChild("spanRepLayer", spanRepLayer);
}

void SpanRepLayer::loadWeights(const layers::WeightMap& weights, std::string_view prefix) {
    spanRepLayer.loadWeights(weights, layers::joinName(prefix, "spanRepLayer"));
}

}  // namespace gliner2::heads
