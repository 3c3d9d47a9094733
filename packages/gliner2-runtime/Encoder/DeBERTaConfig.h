// DeBERTaConfig.h: the sizes of the DeBERTa-v3 encoder. The GLiNER2 model takes the vocabulary and
// hidden sizes from its ExtractorConfig and everything else from the base preset: 12 layers, 12
// heads, feed-forward width 3072, 256 relative-position buckets, 512 positions, dropouts 0.1, LayerNorm
// epsilon 1e-7 and both relative-attention terms.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace gliner2::encoder {

struct DeBERTaConfig {
    std::int64_t vocabSize = 128011;
    std::int64_t hiddenSize = 768;  // H
    std::int64_t numHiddenLayers = 12;
    std::int64_t numAttentionHeads = 12;       // n; the head width is H / n
    std::int64_t intermediateSize = 3072;      // feed-forward width
    std::int64_t positionBuckets = 256;        // k
    std::int64_t maxPositionEmbeddings = 512;  // distance the buckets are scaled to; rows of the fresh table
    float hiddenDropoutProb = 0.1f;            // after the embeddings
    float attentionDropoutProb = 0.1f;         // attention probabilities and both sub-layer outputs
    float layerNormEps = 1e-7f;
    // Stored only: every layer's attention is built with both terms whatever this holds.
    std::set<std::string> posAttType = {"c2p", "p2c"};

    static DeBERTaConfig gliner2Base() { return {}; }

    // Reads "vocab_size", "hidden_size", "num_hidden_layers", "num_attention_heads",
    // "intermediate_size", "position_buckets", "max_position_embeddings" (integers),
    // "hidden_dropout_prob", "attention_probs_dropout_prob", "layer_norm_eps" (numbers) and
    // "pos_att_type" (a list of texts), each on its own: a missing key or a value of another type
    // keeps the preset's value. Does not check the result; see validate().
    static DeBERTaConfig fromConfigDict(const nlohmann::json& dictionary);

    // Throws EncoderError unless the encoder can be built: positive sizes within bounds no real
    // checkpoint comes near (so a bad file cannot allocate gigabytes), heads that divide the hidden
    // size, at least 2 buckets, more positions than half the buckets plus one (the bucket scale
    // divides by log((positions − 1) / (buckets / 2))), dropouts in [0, 1), a finite epsilon ≥ 0.
    void validate() const;

    bool operator==(const DeBERTaConfig&) const = default;
};

}  // namespace gliner2::encoder
