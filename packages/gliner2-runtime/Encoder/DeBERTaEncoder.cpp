#include "DeBERTaEncoder.h"

#include <Encoder/EncoderError.h>
#include <Layers/ModuleUpdates.h>
#include <Layers/ShapeText.h>

#include <mlx/ops.h>
#include <mlx/random.h>
#include <mlx/transforms.h>

#include <nlohmann/json.hpp>

#include <string>

namespace gliner2::encoder {

namespace {

using layers::shapeText;

// Checked first, so the members below are built from sizes known to be sane.
const DeBERTaConfig& validated(const DeBERTaConfig& config) {
    config.validate();
    return config;
}

}  // namespace

std::optional<mx::array> DeBERTaEncoderOutput::hiddenState(int depth) const {
    if (depth < 0 || static_cast<std::size_t>(depth) >= hiddenStates.size()) {
        return std::nullopt;
    }
    return hiddenStates[static_cast<std::size_t>(depth)];
}

mx::array prepareAttentionMask(const mx::array& mask, mx::Dtype dtype) {
    const mx::array expanded = mx::astype(mx::expand_dims(mask, {1, 2}), dtype);
    return mx::multiply(mx::subtract(mx::array(1.0f, dtype), expanded), mx::array(-10000.0f, dtype));
}

DeBERTaEncoder::DeBERTaEncoder(const DeBERTaConfig& config)
    : embeddings(static_cast<int>(validated(config).vocabSize), static_cast<int>(config.hiddenSize),
                 config.hiddenDropoutProb, config.layerNormEps),
      relEmbeddingsLayerNorm(static_cast<int>(config.hiddenSize), config.layerNormEps),
      config_(config) {
    addChild("embeddings", embeddings);
    for (std::int64_t index = 0; index < config.numHiddenLayers; ++index) {
        layers_.push_back(std::make_unique<DeBERTaLayer>(
            static_cast<int>(config.hiddenSize), static_cast<int>(config.intermediateSize),
            static_cast<int>(config.numAttentionHeads), static_cast<int>(config.positionBuckets),
            static_cast<int>(config.maxPositionEmbeddings), config.attentionDropoutProb,
            config.layerNormEps));
        addChild("layers." + std::to_string(index), *layers_.back());
    }
    addParameter("relEmbeddings", mx::random::normal({static_cast<int>(config.maxPositionEmbeddings),
                                                      static_cast<int>(config.hiddenSize)}));
    addChild("relEmbeddingsLayerNorm", relEmbeddingsLayerNorm);
}

std::unique_ptr<DeBERTaEncoder> DeBERTaEncoder::forGLiNER2Base() {
    return std::make_unique<DeBERTaEncoder>(DeBERTaConfig::gliner2Base());
}

std::unique_ptr<DeBERTaEncoder> DeBERTaEncoder::fromConfigDict(const nlohmann::json& dictionary) {
    return std::make_unique<DeBERTaEncoder>(DeBERTaConfig::fromConfigDict(dictionary));
}

const mx::array& DeBERTaEncoder::normalisedRelativeTable() const {
    const auto compute = [&] { return std::vector<mx::array>{relEmbeddingsLayerNorm(relEmbeddings())}; };
    return normalisedTable_
        .get({relEmbeddings(), relEmbeddingsLayerNorm.weight(), relEmbeddingsLayerNorm.bias()}, compute)
        .front();
}

void DeBERTaEncoder::checkInputs(const mx::array& inputIds,
                                 const std::optional<mx::array>& attentionMask) const {
    if (inputIds.ndim() != 2 || inputIds.size() == 0 || !mx::issubdtype(inputIds.dtype(), mx::integer)) {
        throw EncoderError("input ids must be a non-empty [batch, length] integer array, not " +
                           shapeText(inputIds.shape()));
    }
    if (attentionMask && attentionMask->shape() != inputIds.shape()) {
        throw EncoderError("attention mask " + shapeText(attentionMask->shape()) +
                           " does not match input ids " + shapeText(inputIds.shape()));
    }
    // An id past the table would read memory outside it: check before the lookup runs.
    const int rows = embeddings.wordEmbeddings.weight().shape(0);
    mx::array lowest = mx::astype(mx::min(inputIds), mx::int64);
    mx::array highest = mx::astype(mx::max(inputIds), mx::int64);
    mx::eval(lowest, highest);
    const std::int64_t lowestId = lowest.item<std::int64_t>();
    const std::int64_t highestId = highest.item<std::int64_t>();
    if (lowestId < 0 || highestId >= rows) {
        throw EncoderError("input ids span " + std::to_string(lowestId) + "…" + std::to_string(highestId) +
                           ", the word embeddings have " + std::to_string(rows) + " rows");
    }
    if (relEmbeddings().ndim() != 2 || relEmbeddings().shape(0) == 0) {
        throw EncoderError("relative embeddings must be a non-empty [rows, hidden] table, not " +
                           shapeText(relEmbeddings().shape()));
    }
}

DeBERTaEncoderOutput DeBERTaEncoder::operator()(const mx::array& inputIds,
                                                const std::optional<mx::array>& attentionMask) const {
    checkInputs(inputIds, attentionMask);
    mx::array hidden = embeddings(inputIds);
    std::optional<mx::array> additiveMask;
    if (attentionMask) {
        additiveMask = prepareAttentionMask(*attentionMask, hidden.dtype());
    }
    const mx::array& relativeTable = normalisedRelativeTable();
    const RelativeAttentionIndex index =
        makeRelativeAttentionIndex(inputIds.shape(1), static_cast<int>(config_.positionBuckets),
                                   static_cast<int>(config_.maxPositionEmbeddings), relativeTable.shape(0));
    std::vector<mx::array> hiddenStates{hidden};
    for (const auto& layer : layers_) {
        hidden = (*layer)(hidden, relativeTable, index, additiveMask);
        hiddenStates.push_back(hidden);
    }
    return {hidden, std::move(hiddenStates)};
}

void DeBERTaEncoder::loadWeights(const layers::WeightMap& weights, std::string_view prefix) {
    embeddings.loadWeights(weights, layers::joinName(prefix, "embeddings"));
    for (std::size_t index = 0; index < layers_.size(); ++index) {
        layers_[index]->loadWeights(weights,
                                    layers::joinName(prefix, "encoder.layer." + std::to_string(index)));
    }
    if (const auto table = layers::findWeight(weights, prefix, "encoder.rel_embeddings.weight")) {
        update({{"relEmbeddings", *table}});
    }
    layers::loadLayerNormFromDict(relEmbeddingsLayerNorm, weights,
                                  layers::joinName(prefix, "encoder.LayerNorm"));
}

}  // namespace gliner2::encoder
