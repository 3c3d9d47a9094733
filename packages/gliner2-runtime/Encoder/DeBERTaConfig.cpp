#include "DeBERTaConfig.h"

#include <Encoder/EncoderError.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace gliner2::encoder {

namespace {

using json = nlohmann::json;

void readInteger(const json& dictionary, const char* key, std::int64_t& field) {
    const auto found = dictionary.find(key);
    if (found != dictionary.end() && found->is_number_integer() &&
        (!found->is_number_unsigned() ||
         found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))) {
        field = found->get<std::int64_t>();
    }
}

void readFloat(const json& dictionary, const char* key, float& field) {
    const auto found = dictionary.find(key);
    if (found != dictionary.end() && found->is_number()) {
        field = static_cast<float>(found->get<double>());
    }
}

void readTextSet(const json& dictionary, const char* key, std::set<std::string>& field) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_array()) {
        return;
    }
    std::set<std::string> texts;
    for (const json& element : *found) {
        if (!element.is_string()) {
            return;
        }
        texts.insert(element.get<std::string>());
    }
    field = std::move(texts);
}

void requireRange(const char* name, std::int64_t value, std::int64_t lowest, std::int64_t highest) {
    if (value < lowest || value > highest) {
        throw EncoderError(std::string("encoder configuration: ") + name + " is " + std::to_string(value) +
                           ", must lie in " + std::to_string(lowest) + "…" + std::to_string(highest));
    }
}

void requireProbability(const char* name, float value) {
    if (!(value >= 0.0f && value < 1.0f)) {
        throw EncoderError(std::string("encoder configuration: ") + name + " is " + std::to_string(value) +
                           ", must lie in [0, 1)");
    }
}

}  // namespace

DeBERTaConfig DeBERTaConfig::fromConfigDict(const json& dictionary) {
    DeBERTaConfig config = gliner2Base();
    if (!dictionary.is_object()) {
        return config;
    }
    readInteger(dictionary, "vocab_size", config.vocabSize);
    readInteger(dictionary, "hidden_size", config.hiddenSize);
    readInteger(dictionary, "num_hidden_layers", config.numHiddenLayers);
    readInteger(dictionary, "num_attention_heads", config.numAttentionHeads);
    readInteger(dictionary, "intermediate_size", config.intermediateSize);
    readInteger(dictionary, "position_buckets", config.positionBuckets);
    readInteger(dictionary, "max_position_embeddings", config.maxPositionEmbeddings);
    readFloat(dictionary, "hidden_dropout_prob", config.hiddenDropoutProb);
    readFloat(dictionary, "attention_probs_dropout_prob", config.attentionDropoutProb);
    readFloat(dictionary, "layer_norm_eps", config.layerNormEps);
    readTextSet(dictionary, "pos_att_type", config.posAttType);
    return config;
}

void DeBERTaConfig::validate() const {
    requireRange("vocabSize", vocabSize, 1, std::int64_t{1} << 24);
    requireRange("hiddenSize", hiddenSize, 1, 4096);
    requireRange("numHiddenLayers", numHiddenLayers, 0, 48);
    requireRange("numAttentionHeads", numAttentionHeads, 1, hiddenSize);
    if (hiddenSize % numAttentionHeads != 0) {
        throw EncoderError("encoder configuration: " + std::to_string(numAttentionHeads) +
                           " attention heads do not divide hiddenSize " + std::to_string(hiddenSize));
    }
    requireRange("intermediateSize", intermediateSize, 1, 16384);
    requireRange("positionBuckets", positionBuckets, 2, 4096);
    requireRange("maxPositionEmbeddings", maxPositionEmbeddings, positionBuckets / 2 + 2, 8192);
    requireProbability("hiddenDropoutProb", hiddenDropoutProb);
    requireProbability("attentionDropoutProb", attentionDropoutProb);
    if (!std::isfinite(layerNormEps) || layerNormEps < 0.0f) {
        throw EncoderError("encoder configuration: layerNormEps is " + std::to_string(layerNormEps) +
                           ", must be finite and not negative");
    }
}

}  // namespace gliner2::encoder
