#include "DownscaledTransformer.h"

#include <Heads/CompletePairs.h>
#include <Layers/MlpBuilders.h>
#include <Layers/ModuleUpdates.h>

#include <mlx/ops.h>

#include <string>

namespace gliner2::heads {

namespace {

// The encoder layers' feed-forward width is twice their model width.
constexpr int kFeedforwardFactor = 2;

}  // namespace

DownscaledTransformer::DownscaledTransformer(int inputSize, int hiddenSize, int numHeads, int numLayers,
                                             float dropout)
    : inProjector(inputSize, hiddenSize),
      inputSize_(inputSize),
      hiddenSize_(hiddenSize),
      numHeads_(numHeads),
      outProjector_(layers::createMLP(hiddenSize + inputSize, {inputSize, inputSize}, inputSize, 0.0f,
                                      layers::ActivationType::relu, false)) {
    addChild("inProjector", inProjector);
    for (int index = 0; index < numLayers; ++index) {
        transformerLayers_.push_back(std::make_unique<TransformerEncoderLayer>(
            hiddenSize, numHeads, kFeedforwardFactor * hiddenSize, dropout));
        addChild("transformerLayers." + std::to_string(index), *transformerLayers_.back());
    }
    addChild("outProjector", *outProjector_);
}

mx::array DownscaledTransformer::operator()(const mx::array& x) const {
    mx::array y = inProjector(x);
    for (const auto& layer : transformerLayers_) {
        y = (*layer)(y);
    }
    return (*outProjector_)(mx::concatenate({y, x}, -1));
}

void DownscaledTransformer::loadWeights(const layers::WeightMap& weights, std::string_view prefix) {
    loadCompleteLinear(inProjector, weights, layers::joinName(prefix, "inProjector"));
    for (std::size_t index = 0; index < transformerLayers_.size(); ++index) {
        transformerLayers_[index]->loadWeights(
            weights, layers::joinName(prefix, "transformerLayers." + std::to_string(index)));
    }
    const std::string outPrefix = layers::joinName(prefix, "outProjector");
    for (const std::size_t index : {std::size_t{0}, std::size_t{2}, std::size_t{4}}) {
        // createMLP puts Linear layers at 0, 2 and 4; anything else there is left alone.
        if (auto* linear = dynamic_cast<layers::Linear*>(&outProjector_->layer(index))) {
            loadCompleteLinear(*linear, weights, layers::joinName(outPrefix, std::to_string(index)));
        }
    }
}

}  // namespace gliner2::heads
