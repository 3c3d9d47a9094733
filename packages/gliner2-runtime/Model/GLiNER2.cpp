#include "GLiNER2.h"

#include <Encoder/EncoderError.h>
#include <Hub/HubError.h>
#include <LoRA/LoRAError.h>
#include <Layers/SafeTensorsError.h>
#include <Model/GLiNER2Error.h>
#include <Model/ModelDownload.h>
#include <Tokenizer/TokenizerError.h>

#include <nlohmann/json.hpp>

namespace gliner2 {

namespace {

// Builds the network; mlx failures while allocating it are load failures like any other.
std::unique_ptr<Extractor> buildNetwork(const config::ExtractorConfig& config) {
    try {
        return std::make_unique<Extractor>(config);
    } catch (const encoder::EncoderError& error) {
        throw GLiNER2Error::invalidConfig(error.what());
    } catch (const std::exception& error) {
        throw GLiNER2Error::weightLoadingFailed(std::string("cannot build the network: ") + error.what());
    }
}

// The tokenizer hands its ids to the encoder's embedding lookup, which mlx does not bounds-check.
void checkTokenizerFits(const SchemaTransformer& processor, const config::ExtractorConfig& config) {
    const TokenId largest = processor.tokenizer().largestId();
    if (largest >= config.vocabSize) {
        throw GLiNER2Error::invalidConfig("tokenizer id " + std::to_string(largest) + " ≥ vocab_size " +
                                          std::to_string(config.vocabSize));
    }
}

// Runs a loading operation at the runtime's boundary. The errors this runtime names pass as they
// are; anything else (what mlx throws, an allocation failure) becomes weightLoadingFailed, so a
// caller never sees a bare library exception.
template <typename Operation>
auto atBoundary(Operation&& operation) {
    try {
        return operation();
    } catch (const GLiNER2Error&) {
        throw;
    } catch (const layers::SafeTensorsError&) {
        throw;
    } catch (const config::ExtractorConfigError&) {
        throw;
    } catch (const TokenizerError&) {
        throw;
    } catch (const std::filesystem::filesystem_error&) {
        throw;
    } catch (const nlohmann::json::exception&) {
        throw;
    } catch (const hub::HubError&) {
        throw;
    } catch (const lora::LoRAError&) {
        throw;
    } catch (const std::exception& error) {
        throw GLiNER2Error::weightLoadingFailed(error.what());
    }
}

// extract() puts its one text in a batch of this size, as batchExtract's callers usually do.
constexpr int kSingleTextBatchSize = 8;

bool anythingAt(const std::string& source) {
    std::error_code error;
    return !source.empty() && std::filesystem::exists(std::filesystem::path(source), error);
}

}  // namespace

GLiNER2::GLiNER2(const config::ExtractorConfig& config, SchemaTransformer processor)
    : config_(config), model_(buildNetwork(config)), processor_(std::move(processor)) {}

std::unique_ptr<GLiNER2> GLiNER2::fromPretrained(const std::string& source, const hub::ModelHubOptions& hub,
                                                 const ProgressHandler& progress) {
    return atBoundary([&] {
        if (anythingAt(source)) {
            return load(source);
        }
        hub::ModelHubClient client(hub);
        return load(downloadModelDirectory(source, client, progress));
    });
}

std::unique_ptr<GLiNER2> GLiNER2::fromPretrained(const std::string& source,
                                                 const std::optional<std::string>& adapterPath,
                                                 const hub::ModelHubOptions& hub,
                                                 const ProgressHandler& progress) {
    std::unique_ptr<GLiNER2> model = fromPretrained(source, hub, progress);
    if (adapterPath) {
        model->loadAdapter(*adapterPath);
    }
    return model;
}

std::unique_ptr<GLiNER2> GLiNER2::fromLocal(const std::string& source, const hub::ModelHubOptions& hub) {
    return fromPretrained(source, hub);
}

std::unique_ptr<GLiNER2> GLiNER2::load(const std::filesystem::path& folder) {
    const std::optional<WeightFiles> weights = findWeightFiles(folder);
    if (!weights) {
        throw GLiNER2Error::fileNotFound(
            "model.safetensors or gliner2_weights.safetensors + encoder_weights.safetensors");
    }
    const config::ExtractorConfig config = config::ExtractorConfig::load(folder / kConfigFile);
    SchemaTransformer processor = SchemaTransformer::createFromLocalDirectory(folder, config.tokenPooling);
    checkTokenizerFits(processor, config);
    auto model = std::make_unique<GLiNER2>(config, std::move(processor));
    model->model().loadWeights(*weights);
    model->setBaseWeights(*weights);
    model->enterInferenceMode();
    return model;
}

void GLiNER2::loadAdapter(const std::string& path) {
    const std::optional<WeightFiles> base = baseWeightFiles();
    if (!base) {
        throw GLiNER2Error::weightLoadingFailed("Base weights URL not available for adapter merging");
    }
    atBoundary([&] { model_->loadWeightsWithLoRA(*base, std::filesystem::path(path)); });
    enterInferenceMode();
}

void GLiNER2::unloadAdapter() {
    const std::optional<WeightFiles> base = baseWeightFiles();
    if (!base) {
        throw GLiNER2Error::weightLoadingFailed("Base weights URL not available");
    }
    atBoundary([&] { model_->loadWeights(*base); });
    enterInferenceMode();
}

Schema GLiNER2::createSchema() {
    return Schema();
}

std::vector<ExtractionResult> GLiNER2::batchExtract(const std::vector<std::string>& texts,
                                                    const Schema& schema, int batchSize, float threshold,
                                                    bool includeConfidence, bool includeSpans) const {
    return ExtractionPipeline(*model_, processor_)
        .batchExtract(texts, schema, batchSize, {threshold, includeConfidence, includeSpans});
}

ExtractionResult GLiNER2::extract(std::string_view text, const Schema& schema, float threshold,
                                  bool includeConfidence, bool includeSpans) const {
    std::vector<ExtractionResult> results = batchExtract({std::string(text)}, schema, kSingleTextBatchSize,
                                                         threshold, includeConfidence, includeSpans);
    return results.empty() ? ExtractionResult{} : std::move(results.front());
}

ExtractionResult GLiNER2::extractEntities(std::string_view text, const std::vector<std::string>& entityTypes,
                                          float threshold, bool includeConfidence, bool includeSpans) const {
    Schema schema;
    schema.entities(entityTypes);
    return extract(text, schema, threshold, includeConfidence, includeSpans);
}

ExtractionResult GLiNER2::extractRelations(std::string_view text,
                                           const std::vector<std::string>& relationTypes, float threshold,
                                           bool includeConfidence, bool includeSpans) const {
    Schema schema;
    schema.relations(relationTypes);
    return extract(text, schema, threshold, includeConfidence, includeSpans);
}

ExtractionResult GLiNER2::classifyText(std::string_view text, const std::string& task,
                                       const std::vector<std::string>& labels, bool multiLabel,
                                       float threshold, bool includeConfidence) const {
    Schema schema;
    schema.classification(task, labels, multiLabel, threshold);
    return extract(text, schema, threshold, includeConfidence, false);
}

void GLiNER2::setBaseWeightsUrl(std::optional<std::filesystem::path> file) {
    baseWeightsUrl_ = std::move(file);
    baseEncoderWeightsUrl_.reset();
}

void GLiNER2::setBaseWeights(const WeightFiles& files) {
    baseWeightsUrl_ = files.modelWeights;
    baseEncoderWeightsUrl_ = files.encoderWeights;
}

std::optional<WeightFiles> GLiNER2::baseWeightFiles() const {
    if (!baseWeightsUrl_) {
        return std::nullopt;
    }
    return WeightFiles{*baseWeightsUrl_, baseEncoderWeightsUrl_};
}

void GLiNER2::enterInferenceMode() {
    model_->train(false);
    model_->freeze();
}

}  // namespace gliner2
