#include "CheckpointCompleteness.h"

#include <Encoder/DeBERTaConfig.h>
#include <Heads/CountLSTMv2.h>
#include <Layers/SafeTensorsError.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gliner2 {

namespace {

namespace mx = mlx::core;
using layers::SafeTensorsError;
using layers::WeightMap;
using Shape = std::vector<std::int64_t>;

Shape shapeOf(const mx::array& array) {
    return Shape(array.shape().begin(), array.shape().end());
}

class Checker {
public:
    explicit Checker(const WeightMap& weights) : weights_(weights) {}

    bool has(const std::string& name) const { return weights_.contains(name); }

    void require(const std::string& name, const Shape& expected) const {
        const auto found = weights_.find(name);
        if (found == weights_.end()) {
            throw SafeTensorsError::weightNotFound(name);
        }
        expectShape(found->second, expected);
    }

    // A tensor that may be absent, but not misshapen.
    void allow(const std::string& name, const Shape& expected) const {
        if (const auto found = weights_.find(name); found != weights_.end()) {
            expectShape(found->second, expected);
        }
    }

    // The loader reads the first of the names that is present; that one must fit.
    void requireFirstOf(const std::vector<std::string>& names, const Shape& expected) const {
        for (const std::string& name : names) {
            if (has(name)) {
                require(name, expected);
                return;
            }
        }
        throw SafeTensorsError::weightNotFound(names.front());
    }

    void requireLinear(const std::string& prefix, std::int64_t in, std::int64_t out) const {
        require(prefix + ".weight", {out, in});
        require(prefix + ".bias", {out});
    }

    void requireNorm(const std::string& prefix, std::int64_t width) const {
        require(prefix + ".weight", {width});
        require(prefix + ".bias", {width});
    }

    const WeightMap& weights() const { return weights_; }

private:
    static void expectShape(const mx::array& array, const Shape& expected) {
        if (shapeOf(array) != expected) {
            throw SafeTensorsError::shapeMismatch(expected, shapeOf(array));
        }
    }

    const WeightMap& weights_;
};

// The layer number of "encoder.encoder.layer.<n>.…", if the name is one.
std::optional<std::int64_t> encoderLayerNumber(const std::string& name) {
    constexpr std::string_view kLayerPrefix = "encoder.encoder.layer.";
    if (!name.starts_with(kLayerPrefix)) {
        return std::nullopt;
    }
    const char* begin = name.data() + kLayerPrefix.size();
    const char* end = name.data() + name.size();
    std::int64_t number = 0;
    const auto [next, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || next == begin || (next != end && *next != '.')) {
        return std::nullopt;
    }
    return number;
}

void checkEncoder(const Checker& encoder, std::int64_t hidden, std::int64_t vocab) {
    const encoder::DeBERTaConfig base = encoder::DeBERTaConfig::gliner2Base();
    const std::int64_t inner = base.intermediateSize;
    encoder.require("encoder.embeddings.word_embeddings.weight", {vocab, hidden});
    encoder.requireNorm("encoder.embeddings.LayerNorm", hidden);
    for (std::int64_t index = 0; index < base.numHiddenLayers; ++index) {
        const std::string layer = "encoder.encoder.layer." + std::to_string(index) + ".";
        for (const char* projection : {"query_proj", "key_proj", "value_proj"}) {
            encoder.requireLinear(layer + "attention.self." + projection, hidden, hidden);
        }
        encoder.requireLinear(layer + "attention.output.dense", hidden, hidden);
        encoder.requireNorm(layer + "attention.output.LayerNorm", hidden);
        encoder.requireLinear(layer + "intermediate.dense", hidden, inner);
        encoder.requireLinear(layer + "output.dense", inner, hidden);
        encoder.requireNorm(layer + "output.LayerNorm", hidden);
    }
    // Any number of rows the relative positions can use, but at least one and of width H.
    const std::string table = "encoder.encoder.rel_embeddings.weight";
    if (!encoder.has(table)) {
        throw SafeTensorsError::weightNotFound(table);
    }
    const mx::array& rows = encoder.weights().at(table);
    if (rows.ndim() != 2 || rows.shape(0) < 1 || rows.shape(1) != hidden) {
        const std::int64_t rowCount = rows.ndim() >= 1 ? std::max<std::int64_t>(rows.shape(0), 1) : 1;
        throw SafeTensorsError::shapeMismatch({rowCount, hidden}, shapeOf(rows));
    }
    encoder.requireNorm("encoder.encoder.LayerNorm", hidden);
    // A deeper checkpoint would load its first 12 layers and run as a different, wrong network.
    for (const auto& [name, tensor] : encoder.weights()) {
        const std::optional<std::int64_t> layer = encoderLayerNumber(name);
        if (layer && *layer >= base.numHiddenLayers) {
            throw SafeTensorsError::invalidFormat(name + ": the encoder has " +
                                                  std::to_string(base.numHiddenLayers) + " layers (0 … " +
                                                  std::to_string(base.numHiddenLayers - 1) + ")");
        }
    }
}

void checkSpanHead(const Checker& heads, std::int64_t hidden) {
    const std::int64_t wide = config::ExtractorConfig::kSpanProjectionExpansion * hidden;
    const std::string marker = "spanRep.spanRepLayer.";
    for (const char* projection : {"projectStart", "projectEnd"}) {
        heads.requireLinear(marker + projection + ".0", hidden, wide);
        heads.requireLinear(marker + projection + ".3", wide, hidden);
    }
    heads.requireLinear(marker + "outProject.0", 2 * hidden, wide);
    heads.requireLinear(marker + "outProject.3", wide, hidden);
}

void checkCountTransformerLayer(const Checker& heads, const std::string& layer, std::int64_t width) {
    const std::string attention = layer + ".self_attn.";
    // As the loader reads them: the fused pair when both are there, else the three separate ones.
    const bool fusedWeight = heads.has(attention + "in_proj_weight");
    const bool fusedBias = heads.has(attention + "in_proj_bias");
    if (fusedWeight && fusedBias) {
        heads.require(attention + "in_proj_weight", {3 * width, width});
        heads.require(attention + "in_proj_bias", {3 * width});
    } else if (heads.has(attention + "q_proj.weight") || heads.has(attention + "k_proj.weight") ||
               heads.has(attention + "v_proj.weight")) {
        for (const char* projection : {"q_proj", "k_proj", "v_proj"}) {
            heads.requireLinear(attention + projection, width, width);
        }
    } else {
        throw SafeTensorsError::weightNotFound(attention + (fusedWeight ? "in_proj_bias" : "in_proj_weight"));
    }
    heads.require(attention + "out_proj.weight", {width, width});
    heads.allow(attention + "out_proj.bias", {width});
    heads.requireLinear(layer + ".linear1", width, 2 * width);
    heads.requireLinear(layer + ".linear2", 2 * width, width);
    heads.requireNorm(layer + ".norm1", width);
    heads.requireNorm(layer + ".norm2", width);
}

void checkCountHeads(const Checker& heads, std::int64_t hidden, std::int64_t maxCount) {
    heads.requireLinear("classifier.layers.0", hidden, 2 * hidden);
    heads.requireLinear("classifier.layers.1", 2 * hidden, 1);
    heads.requireLinear("countPred.layers.0", hidden, 2 * hidden);
    heads.requireLinear("countPred.layers.1", 2 * hidden, maxCount);
    heads.require("countEmbed.posEmbedding.weight", {maxCount, hidden});
    const Shape gateWeights{3 * hidden, hidden};
    const Shape gateBiases{3 * hidden};
    heads.requireFirstOf({"countEmbed.gru.weightIH", "countEmbed.gru.weight_ih_l0"}, gateWeights);
    heads.requireFirstOf({"countEmbed.gru.weightHH", "countEmbed.gru.weight_hh_l0"}, gateWeights);
    heads.requireFirstOf({"countEmbed.gru.biasIH", "countEmbed.gru.bias_ih_l0"}, gateBiases);
    heads.requireFirstOf({"countEmbed.gru.biasHH", "countEmbed.gru.bias_hh_l0"}, gateBiases);
    const std::int64_t width = heads::CountLSTMv2::kTransformerWidth;
    heads.requireLinear("countEmbed.transformer.inProjector", hidden, width);
    for (int layer = 0; layer < heads::CountLSTMv2::kTransformerLayers; ++layer) {
        checkCountTransformerLayer(heads, "countEmbed.transformer.transformerLayers." + std::to_string(layer),
                                   width);
    }
    heads.requireLinear("countEmbed.transformer.outProjector.0", width + hidden, hidden);
    heads.requireLinear("countEmbed.transformer.outProjector.2", hidden, hidden);
    heads.requireLinear("countEmbed.transformer.outProjector.4", hidden, hidden);
}

}  // namespace

void checkCheckpointComplete(const WeightMap& encoderWeights, const WeightMap& headWeights,
                             const config::ExtractorConfig& config) {
    checkEncoder(Checker(encoderWeights), config.hiddenSize, config.vocabSize);
    const Checker heads(headWeights);
    checkSpanHead(heads, config.hiddenSize);
    checkCountHeads(heads, config.hiddenSize, config.maxCount);
}

}  // namespace gliner2
