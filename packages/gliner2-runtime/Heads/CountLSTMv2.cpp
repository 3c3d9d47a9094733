#include "CountLSTMv2.h"

#include <Heads/CountRecurrence.h>
#include <Layers/ModuleUpdates.h>

#include <mlx/ops.h>

namespace gliner2::heads {

CountLSTMv2::CountLSTMv2(int hiddenSize, int maxCount)
    : posEmbedding(maxCount, hiddenSize),
      gru(hiddenSize, hiddenSize),
      transformer(hiddenSize, kTransformerWidth, kTransformerHeads, kTransformerLayers, kTransformerDropout),
      hiddenSize_(hiddenSize),
      maxCount_(maxCount) {
    addChild("posEmbedding", posEmbedding);
    addChild("gru", gru);
    addChild("transformer", transformer);
}

mx::array CountLSTMv2::operator()(const mx::array& fields, int goldCountVal) const {
    const int instances = instanceCount(goldCountVal, maxCount_);
    if (instances == 0) {
        return mx::zeros({0, fields.shape(0), fields.shape(1)}, fields.dtype());
    }
    const mx::array states = recurOverInstances(posEmbedding, gru, fields, instances);
    // The transformer takes the instances as its groups and the fields as its positions.
    return transformer(mx::add(states, fields));
}

void CountLSTMv2::loadWeights(const layers::WeightMap& weights, std::string_view prefix) {
    layers::loadEmbeddingFromDict(posEmbedding, weights, layers::joinName(prefix, "posEmbedding"));
    gru.loadWeights(weights, layers::joinName(prefix, "gru"));
    transformer.loadWeights(weights, layers::joinName(prefix, "transformer"));
}

}  // namespace gliner2::heads
