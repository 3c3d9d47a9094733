#include "Extractor.h"

#include <LoRA/LoRAAdapterConfig.h>
#include <LoRA/LoRAMerge.h>
#include <Layers/KernelOps.h>
#include <Layers/Linear.h>
#include <Layers/MlpBuilders.h>
#include <Layers/ModuleUpdates.h>
#include <Layers/SafeTensorsError.h>
#include <Layers/ShapeText.h>
#include <Layers/WeightFile.h>
#include <Model/CheckpointCompleteness.h>
#include <Model/CheckpointNames.h>
#include <Model/ExtractorError.h>
#include <Model/GLiNER2Error.h>

#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <string>
#include <vector>

namespace gliner2 {

namespace {

encoder::DeBERTaConfig encoderConfig(const config::ExtractorConfig& config) {
    encoder::DeBERTaConfig base = encoder::DeBERTaConfig::gliner2Base();
    base.vocabSize = config.vocabSize;
    base.hiddenSize = config.hiddenSize;
    return base;
}

// Every tensor of one file. The reader's own SafeTensorsError passes unchanged; anything mlx throws
// while reading is labelled, so no bare mlx exception leaves the loader.
layers::WeightMap readWeightFile(const std::filesystem::path& file) {
    try {
        return layers::loadSafetensors(file);
    } catch (const layers::SafeTensorsError&) {
        throw;
    } catch (const std::exception& error) {
        throw GLiNER2Error::weightLoadingFailed(file.string() + ": " + error.what());
    }
}

// Runs the lazy merges now, so an mlx failure is a load failure and not one of the first extraction.
void evaluateAll(const std::vector<layers::WeightMap>& files) {
    std::vector<mx::array> arrays;
    for (const layers::WeightMap& file : files) {
        for (const auto& [name, tensor] : file) {
            arrays.push_back(tensor);
        }
    }
    try {
        mx::eval(arrays);
    } catch (const std::exception& error) {
        throw GLiNER2Error::weightLoadingFailed(std::string("merging the adapter: ") + error.what());
    }
}

std::vector<layers::WeightMap> readFiles(const WeightFiles& files) {
    std::vector<layers::WeightMap> read{readWeightFile(files.modelWeights)};
    if (files.encoderWeights) {
        read.push_back(readWeightFile(*files.encoderWeights));
    }
    return read;
}

// Runs one forward step; whatever it throws reaches the caller as an ExtractorError naming the step.
template <typename Step>
auto labelled(const char* stepName, Step&& step) {
    try {
        return step();
    } catch (const ExtractorError&) {
        throw;
    } catch (const std::exception& error) {
        throw ExtractorError(std::string(stepName) + ": " + error.what());
    }
}

}  // namespace

Extractor::Extractor(const config::ExtractorConfig& config)
    : config_(config),
      encoder_(encoderConfig(config)),
      spanRep_(static_cast<int>(config.hiddenSize), static_cast<int>(config.maxWidth),
               heads::SpanMode::markerV0, config.spanDropout),
      classifier_(layers::createMLP(static_cast<int>(config.hiddenSize),
                                    {static_cast<int>(config.classifierIntermediateDim())}, 1, 0.0f,
                                    layers::ActivationType::relu, false)),
      countPred_(layers::createMLP(
          static_cast<int>(config.hiddenSize), {static_cast<int>(config.countPredIntermediateDim())},
          static_cast<int>(config.maxCount), 0.0f, layers::ActivationType::relu, false)),
      countEmbed_(static_cast<int>(config.hiddenSize), static_cast<int>(config.maxCount)) {
    addChild("encoder", encoder_);
    addChild("spanRep", spanRep_);
    addChild("classifier", *classifier_);
    addChild("countPred", *countPred_);
    addChild("countEmbed", countEmbed_);
}

void Extractor::loadWeights(const std::filesystem::path& file) {
    loadWeights(WeightFiles{file, std::nullopt});
}

void Extractor::loadWeights(const std::filesystem::path& modelWeights,
                            const std::filesystem::path& encoderWeights) {
    loadWeights(WeightFiles{modelWeights, encoderWeights});
}

void Extractor::loadWeights(const WeightFiles& files) {
    apply(arrange(readFiles(files)));
}

void Extractor::loadWeightsWithLoRA(const std::filesystem::path& baseWeights,
                                    const std::filesystem::path& adapterFolder) {
    loadWeightsWithLoRA(WeightFiles{baseWeights, std::nullopt}, adapterFolder);
}

void Extractor::loadWeightsWithLoRA(const WeightFiles& files, const std::filesystem::path& adapterFolder) {
    std::vector<layers::WeightMap> read = readFiles(files);
    const lora::LoRAAdapterConfig adapterConfig = lora::LoRAAdapterConfig::load(adapterFolder);
    const layers::WeightMap adapterWeights = readWeightFile(adapterFolder / lora::kAdapterWeightsFile);
    for (const layers::WeightMap& file : read) {
        lora::checkLoRAWeights(file, adapterWeights);
    }
    for (layers::WeightMap& file : read) {
        lora::mergeLoRAWeights(file, adapterWeights, adapterConfig);
    }
    evaluateAll(read);
    apply(arrange(std::move(read)));
}

Extractor::CheckpointWeights Extractor::arrange(std::vector<layers::WeightMap> files) {
    // One file: the encoder and the heads read the same sanitised names. Two: the heads' file is
    // sanitised, the encoder's is read as it is.
    if (files.size() == 1) {
        layers::WeightMap sanitised = sanitize(files.front());
        return {sanitised, sanitised};
    }
    return {std::move(files.at(1)), sanitize(files.at(0))};
}

void Extractor::apply(const CheckpointWeights& weights) {
    checkCheckpointComplete(weights.encoder, weights.heads, config_);
    loadEncoderWeights(weights.encoder);
    loadModelWeights(weights.heads);
}

void Extractor::loadModelWeights(const layers::WeightMap& weights) {
    spanRep_.loadWeights(weights, "spanRep");
    loadMLPWeights(*classifier_, weights, "classifier.layers");
    loadMLPWeights(*countPred_, weights, "countPred.layers");
    countEmbed_.loadWeights(weights, "countEmbed");
}

void Extractor::loadEncoderWeights(const layers::WeightMap& weights) {
    encoder_.loadWeights(weights, "encoder");
}

layers::WeightMap Extractor::sanitize(const layers::WeightMap& weights) {
    return sanitizeWeightNames(weights);
}

void Extractor::loadMLPWeights(layers::Sequential& mlp, const layers::WeightMap& weights,
                               std::string_view prefix) {
    // The checkpoint numbers the Linear layers 0 and 1; in the stack they sit at 0 and 2 (ReLU between).
    const std::pair<std::size_t, const char*> linearLayers[] = {{0, "0"}, {2, "1"}};
    for (const auto& [position, checkpointIndex] : linearLayers) {
        if (position >= mlp.size()) {
            continue;
        }
        if (auto* linear = dynamic_cast<layers::Linear*>(&mlp.layer(position))) {
            layers::loadLinearFromDict(*linear, weights, layers::joinName(prefix, checkpointIndex));
        }
    }
}

encoder::DeBERTaEncoderOutput Extractor::encode(const mx::array& inputIds,
                                                const std::optional<mx::array>& attentionMask) const {
    return labelled("encode", [&] { return encoder_(inputIds, attentionMask); });
}

SpanInfo Extractor::computeSpanRep(const mx::array& words, bool debug) const {
    if (words.ndim() != 2 || words.shape(1) != hiddenSize()) {
        throw ExtractorError("computeSpanRep: word vectors must be [words, " + std::to_string(hiddenSize()) +
                             "], not " + layers::shapeText(words.shape()));
    }
    return labelled("computeSpanRep", [&] {
        const int wordCount = words.shape(0);
        const int width = maxWidth();
        const int spanCount = wordCount * width;
        std::vector<std::int32_t> pairs;
        std::vector<std::int32_t> safePairs;
        std::vector<std::int32_t> masked;
        pairs.reserve(static_cast<std::size_t>(2 * spanCount));
        safePairs.reserve(static_cast<std::size_t>(2 * spanCount));
        masked.reserve(static_cast<std::size_t>(spanCount));
        for (int start = 0; start < wordCount; ++start) {
            for (int offset = 0; offset < width; ++offset) {
                const bool inside = start + offset < wordCount;
                pairs.insert(pairs.end(), {inside ? start : -1, inside ? start + offset : -1});
                safePairs.insert(safePairs.end(), {inside ? start : 0, inside ? start + offset : 0});
                masked.push_back(inside ? 0 : 1);
            }
        }
        const mx::array spansIdx(pairs.begin(), {1, spanCount, 2}, mx::int32);
        const mx::array safeIdx(safePairs.begin(), {1, spanCount, 2}, mx::int32);
        const mx::array spanMask =
            mx::astype(mx::array(masked.begin(), {1, spanCount}, mx::int32), mx::bool_);
        const mx::array represented = spanRep_(mx::expand_dims(words, 0), safeIdx, debug);
        return SpanInfo{mx::reshape(represented, {spanCount, hiddenSize()}), spansIdx, spanMask};
    });
}

mx::array Extractor::computeSpanScores(const SpanInfo& spanInfo, const mx::array& schemaEmb,
                                       int predCount) const {
    const int hidden = hiddenSize();
    const int width = maxWidth();
    if (schemaEmb.ndim() != 2 || schemaEmb.shape(0) < 1 || schemaEmb.shape(1) != hidden) {
        throw ExtractorError("computeSpanScores: schema vectors must be [1 + fields, " +
                             std::to_string(hidden) + "], not " + layers::shapeText(schemaEmb.shape()));
    }
    const bool spansFit = spanInfo.spansIdx.ndim() == 3 && spanInfo.spansIdx.shape(1) % width == 0 &&
                          spanInfo.spanRep.ndim() == 2 && spanInfo.spanRep.shape(1) == hidden &&
                          spanInfo.spanRep.shape(0) == spanInfo.spansIdx.shape(1);
    if (!spansFit) {
        throw ExtractorError("computeSpanScores: span vectors " +
                             layers::shapeText(spanInfo.spanRep.shape()) + " and pairs " +
                             layers::shapeText(spanInfo.spansIdx.shape()) + " do not fit " +
                             std::to_string(width) + " widths of " + std::to_string(hidden));
    }
    return labelled("computeSpanScores", [&] {
        const int rows = schemaEmb.shape(0);
        const mx::array fields = mx::slice(schemaEmb, {1, 0}, {rows, hidden});
        const mx::array instances = countEmbed_(fields, predCount);  // [c, F, H]
        const int count = instances.shape(0);
        const int fieldCount = rows - 1;
        const int wordCount = spanInfo.spansIdx.shape(1) / width;
        // einsum("lkd,cpd->cplk"): every span vector against every instance's field vector.
        const mx::array products = layers::linearKernel(mx::reshape(instances, {count * fieldCount, hidden}),
                                                        {{spanInfo.spanRep, std::nullopt}});
        return mx::sigmoid(mx::reshape(products, {count, fieldCount, wordCount, width}));
    });
}

}  // namespace gliner2
