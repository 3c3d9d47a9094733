#include "DeBERTaEmbeddings.h"

#include <Layers/ModuleUpdates.h>

namespace gliner2::encoder {

DeBERTaEmbeddings::DeBERTaEmbeddings(int vocabSize, int hiddenSize, float dropoutProb, float layerNormEps)
    : wordEmbeddings(vocabSize, hiddenSize), layerNorm(hiddenSize, layerNormEps), dropout(dropoutProb) {
    addChild("wordEmbeddings", wordEmbeddings);
    addChild("layerNorm", layerNorm);
    addChild("dropout", dropout);
}

mx::array DeBERTaEmbeddings::operator()(const mx::array& ids) const {
    return dropout(layerNorm(wordEmbeddings(ids)));
}

void DeBERTaEmbeddings::loadWeights(const layers::WeightMap& weights, std::string_view prefix) {
    layers::loadEmbeddingFromDict(wordEmbeddings, weights, layers::joinName(prefix, "word_embeddings"));
    layers::loadLayerNormFromDict(layerNorm, weights, layers::joinName(prefix, "LayerNorm"));
}

}  // namespace gliner2::encoder
