// DeBERTaEncoder.h: the GLiNER2 text encoder, a DeBERTa-v3 network: word embeddings, then a stack of
// post-LayerNorm layers with disentangled attention over one shared relative-position table, which is
// normalised once and shared by every layer. Takes token ids [B, L] with an optional padding mask of 1
// (token) and 0 (padding); returns every layer's hidden states, the last one [B, L, H].
//
// Weight names (prefix "encoder", as the GLiNER2 checkpoint has them), {i} = layer 0 … layers − 1:
//   encoder.embeddings.word_embeddings.weight            [vocab, H]
//   encoder.embeddings.LayerNorm.weight / .bias          [H]
//   encoder.encoder.layer.{i}.attention.self.query_proj / key_proj / value_proj .weight [H, H] .bias [H]
//   encoder.encoder.layer.{i}.attention.output.dense.weight [H, H] / .bias [H]
//   encoder.encoder.layer.{i}.attention.output.LayerNorm.weight / .bias
//   encoder.encoder.layer.{i}.intermediate.dense.weight [I, H] / .bias [I]
//   encoder.encoder.layer.{i}.output.dense.weight [H, I] / .bias [H]
//   encoder.encoder.layer.{i}.output.LayerNorm.weight / .bias
//   encoder.encoder.rel_embeddings.weight                [P, H]
//   encoder.encoder.LayerNorm.weight / .bias             [H] (normalises the relative table)
// A missing name leaves that parameter as it was; shapes are not checked at load (a wrong one fails
// as mlx's shape error in the first forward call).
//
// Arrays are lazy: the forward call builds the computation and the caller evaluates it. Loading and
// forward calls must not overlap; the owner serialises them.
#pragma once

#include <Encoder/DeBERTaConfig.h>
#include <Encoder/DeBERTaEmbeddings.h>
#include <Encoder/DeBERTaLayer.h>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace gliner2::encoder {

struct DeBERTaEncoderOutput {
    mx::array lastHiddenState;            // [B, L, H]
    std::vector<mx::array> hiddenStates;  // layers + 1: the embedding output, then each layer's
    // The hidden states at that depth, or nullopt when depth is negative or past the last.
    std::optional<mx::array> hiddenState(int depth) const;
};

// [B, L] mask of 1 and 0 → [B, 1, 1, L] additive mask (1 − m) · −10000 in `dtype`: kept keys add 0,
// padded keys a large finite negative value.
mx::array prepareAttentionMask(const mx::array& mask, mx::Dtype dtype);

class DeBERTaEncoder final : public layers::Module {
public:
    // Throws EncoderError when config.validate() does. The relative table starts standard normal.
    explicit DeBERTaEncoder(const DeBERTaConfig& config);
    static std::unique_ptr<DeBERTaEncoder> forGLiNER2Base();
    // DeBERTaConfig::fromConfigDict, then the constructor (and its checks).
    static std::unique_ptr<DeBERTaEncoder> fromConfigDict(const nlohmann::json& dictionary);

    // Throws EncoderError for ids that are not a non-empty [B, L] integer array, an id outside the
    // word-embedding table, a mask of another shape, or an empty relative table.
    DeBERTaEncoderOutput operator()(const mx::array& inputIds,
                                    const std::optional<mx::array>& attentionMask = std::nullopt) const;

    void loadWeights(const layers::WeightMap& weights, std::string_view prefix);
    void loadGLiNER2Weights(const layers::WeightMap& weights) { loadWeights(weights, "encoder"); }

    const DeBERTaConfig& config() const { return config_; }
    std::size_t layerCount() const { return layers_.size(); }
    DeBERTaLayer& layer(std::size_t index) { return *layers_.at(index); }
    const mx::array& relEmbeddings() const { return parameter("relEmbeddings"); }

    DeBERTaEmbeddings embeddings;
    layers::LayerNorm relEmbeddingsLayerNorm;

private:
    void checkInputs(const mx::array& inputIds, const std::optional<mx::array>& attentionMask) const;
    const mx::array& normalisedRelativeTable() const;

    DeBERTaConfig config_;
    std::vector<std::unique_ptr<DeBERTaLayer>> layers_;
    mutable layers::DerivedArrays normalisedTable_;
};

}  // namespace gliner2::encoder
