// DeBERTaEmbeddings.h: the encoder's input: the word-embedding rows of the ids, normalised, then
// dropout. DeBERTa-v3 adds no absolute position and no segment embedding, and padding is not masked
// here (the attention mask handles it).
#pragma once

#include <Layers/Dropout.h>
#include <Layers/Embedding.h>
#include <Layers/LayerNorm.h>

#include <string_view>

namespace gliner2::encoder {

namespace mx = mlx::core;

class DeBERTaEmbeddings final : public layers::Module {
public:
    DeBERTaEmbeddings(int vocabSize, int hiddenSize, float dropoutProb, float layerNormEps);
    // ids [B, L] → [B, L, H]
    mx::array operator()(const mx::array& ids) const;
    // Reads prefix + ".word_embeddings.weight" and prefix + ".LayerNorm.weight" / ".bias".
    void loadWeights(const layers::WeightMap& weights, std::string_view prefix);

    layers::Embedding wordEmbeddings;
    layers::LayerNorm layerNorm;
    layers::Dropout dropout;
};

}  // namespace gliner2::encoder
