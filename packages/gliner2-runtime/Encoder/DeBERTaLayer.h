// DeBERTaLayer.h: one post-LayerNorm transformer layer of the encoder:
//   h1 = LayerNorm(h + dropout(dense(attention(h))))
//   out = LayerNorm(h1 + dropout(dense(GELU(dense(h1)))))     GELU exact (erf), not the tanh form
#pragma once

#include <Encoder/DisentangledSelfAttention.h>
#include <Layers/LayerNorm.h>

namespace gliner2::encoder {

class DeBERTaLayer final : public layers::Module {
public:
    DeBERTaLayer(int hiddenSize, int intermediateSize, int numHeads, int positionBuckets, int maxPosition,
                 float dropoutProb, float layerNormEps);

    // hidden [B, L, H]; relativeTable, index and additiveMask as DisentangledSelfAttention takes them.
    mx::array operator()(const mx::array& hidden, const mx::array& relativeTable,
                         const RelativeAttentionIndex& index,
                         const std::optional<mx::array>& additiveMask) const;

    // Reads, under prefix + ".": "attention.self.*" (the attention), "attention.output.dense",
    // "attention.output.LayerNorm", "intermediate.dense", "output.dense", "output.LayerNorm".
    void loadWeights(const layers::WeightMap& weights, std::string_view prefix);

    DisentangledSelfAttention attention;
    layers::Linear attentionOutputDense;
    layers::LayerNorm attentionLayerNorm;
    layers::Linear intermediateDense;
    layers::Linear outputDense;
    layers::LayerNorm outputLayerNorm;
    layers::Dropout dropout;
};

}  // namespace gliner2::encoder
