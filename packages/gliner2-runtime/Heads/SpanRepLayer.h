// SpanRepLayer.h: the span-representation layer the extractor holds as `spanRep`: a wrapper around
// the one span mode there is, SpanMarkerV0, kept so the weight names read "spanRep.spanRepLayer.…"
// as the converted checkpoint has them.
#pragma once

#include <Heads/SpanMarkerV0.h>

#include <optional>
#include <string_view>

namespace gliner2::heads {

// The only mode; raw value "markerV0".
enum class SpanMode { markerV0 };

std::string_view rawValue(SpanMode mode);
// nullopt for any text but "markerV0".
std::optional<SpanMode> spanModeFromRawValue(std::string_view text);

class SpanRepLayer final : public layers::Module {
public:
    SpanRepLayer(int hiddenSize, int maxWidth, SpanMode spanMode, float dropout);

    // The marker's forward pass, unchanged.
    mx::array operator()(const mx::array& words, const mx::array& spanIdx, bool debug = false) const {
        return spanRepLayer(words, spanIdx, debug);
    }
    // The marker's loadWeights with prefix + ".spanRepLayer".
    void loadWeights(const layers::WeightMap& weights, std::string_view prefix);

    SpanMarkerV0& getSpanRepLayer() { return spanRepLayer; }

    SpanMarkerV0 spanRepLayer;
};

}  // namespace gliner2::heads
