// CountLSTMv2.h: the count head the extractor builds. GLiNER2 predicts how many instances of a schema
// a text holds; for each instance number k it then needs its own copy of every field vector, so that
// each instance gets its own span scores. This head makes those copies: the GRU runs along the
// instance numbers from the field vectors (CountRecurrence.h), the field vectors are added back, and
// the downscaled transformer mixes the fields of each instance (width 128, 4 heads, 2 layers).
//
// Weight names under a prefix P (the extractor uses "countEmbed"):
//   P.posEmbedding.weight [maxCount, D]
//   P.gru.weightIH / weightHH [3D, D], P.gru.biasIH / biasHH [3D]   (or weight_ih_l0 and so on)
//   P.transformer.…                                                 (DownscaledTransformer.h)
#pragma once

#include <Heads/DownscaledTransformer.h>
#include <Heads/GRU.h>
#include <Layers/Embedding.h>

namespace gliner2::heads {

class CountLSTMv2 final : public layers::Module {
public:
    static constexpr int kTransformerWidth = 128;
    static constexpr int kTransformerHeads = 4;
    static constexpr int kTransformerLayers = 2;
    static constexpr float kTransformerDropout = 0.1f;

    CountLSTMv2(int hiddenSize, int maxCount);

    // fields [M, D] and the instance count → [n, M, D] with n = min(maxCount, goldCountVal): row k
    // holds the field vectors of instance k. A count ≤ 0 gives zeros [0, M, D].
    mx::array operator()(const mx::array& fields, int goldCountVal) const;

    // Replaces what is present (posEmbedding, gru, transformer); prints nothing, never fails.
    void loadWeights(const layers::WeightMap& weights, std::string_view prefix);

    int hiddenSize() const { return hiddenSize_; }
    int maxCount() const { return maxCount_; }

    layers::Embedding posEmbedding;
    GRU gru;
    DownscaledTransformer transformer;

private:
    int hiddenSize_;
    int maxCount_;
};

}  // namespace gliner2::heads
