#include "CountLSTM.h"

#include <Heads/CountRecurrence.h>
#include <Layers/MlpBuilders.h>
#include <Layers/ModuleUpdates.h>

#include <mlx/ops.h>

#include <string>

namespace gliner2::heads {

namespace {

constexpr int kProjectorExpansion = 4;

}  // namespace

CountLSTM::CountLSTM(int hiddenSize, int maxCount)
    : posEmbedding(maxCount, hiddenSize),
      gru(hiddenSize, hiddenSize),
      hiddenSize_(hiddenSize),
      maxCount_(maxCount),
      projector_(layers::createMLP(2 * hiddenSize, {kProjectorExpansion * hiddenSize}, hiddenSize, 0.0f,
                                   layers::ActivationType::relu, false)) {
    addChild("posEmbedding", posEmbedding);
    addChild("gru", gru);
    addChild("projector", *projector_);
}

mx::array CountLSTM::operator()(const mx::array& fields, int goldCountVal) const {
    const int instances = instanceCount(goldCountVal, maxCount_);
    if (instances == 0) {
        return mx::zeros({0, fields.shape(0), fields.shape(1)}, fields.dtype());
    }
    const mx::array states = recurOverInstances(posEmbedding, gru, fields, instances);
    const mx::array repeated = mx::broadcast_to(mx::expand_dims(fields, 0), states.shape());
    return (*projector_)(mx::concatenate({states, repeated}, -1));
}

void CountLSTM::loadWeights(const layers::WeightMap& weights, std::string_view prefix) {
    layers::loadEmbeddingFromDict(posEmbedding, weights, layers::joinName(prefix, "posEmbedding"));
    gru.loadWeights(weights, layers::joinName(prefix, "gru"));
    const std::string projectorPrefix = layers::joinName(prefix, "projector");
    for (const std::size_t index : {std::size_t{0}, std::size_t{2}}) {
        if (auto* linear = dynamic_cast<layers::Linear*>(&projector_->layer(index))) {
            layers::loadLinearFromDict(*linear, weights,
                                       layers::joinName(projectorPrefix, std::to_string(index)));
        }
    }
}

}  // namespace gliner2::heads
