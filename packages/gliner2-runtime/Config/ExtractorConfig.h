// ExtractorConfig.h: one GLiNER2 model's configuration, read from the "config.json" of its model
// folder before anything else: the encoder checkpoint it was trained from, the widest span it scores,
// how sub-token vectors are pooled into word vectors, the encoder's hidden and vocabulary sizes, the
// count classes and the span dropout. The model assembly sizes the encoder and every head from it.
//
// config.json is one JSON object; exactly these six keys are read, matched exactly (snake case), each
// optional, JSON null counting as missing, every other key ignored:
//   "model_name"     text     default "microsoft/deberta-v3-base"
//   "max_width"      integer  default 8        must lie in 1…64
//   "counting_layer" text     default "count_lstm_v2"; an unknown text also gives countLSTMv2
//   "token_pooling"  text     default "first"; an unknown text also gives first
//   "hidden_size"    integer  default 768      must lie in 12…4096 and be a multiple of 12 (the heads)
//   "vocab_size"     integer  default 128011   must lie in 1…2^24
// `maxCount` (20) and `spanDropout` (0.1) are never read from the file. The range checks keep a bad
// file from dividing by zero (span width 0), failing in a reshape (a hidden size the twelve attention
// heads do not divide) or allocating gigabytes (a huge vocabulary) later on.
#pragma once

#include <Config/TokenPoolingType.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gliner2::config {

class ExtractorConfigError : public std::runtime_error {
public:
    enum class Kind {
        unreadableFile,  // the file could not be read
        notDecodable,    // not JSON, not an object, or a key with a value of the wrong JSON type
        invalidConfig,   // decoded, but a size lies outside what the model can be built with
    };
    ExtractorConfigError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct ExtractorConfig {
    // In this order; raw values "count_lstm", "count_lstm_v2", "count_lstm_moe". Only stored and
    // printed: the model always builds a CountLSTMv2 count head.
    enum class CountingLayerType { countLSTM, countLSTMv2, countLSTMMoE };
    using TokenPoolingType = gliner2::TokenPoolingType;

    std::string modelName = "microsoft/deberta-v3-base";
    std::int64_t maxWidth = 8;
    CountingLayerType countingLayer = CountingLayerType::countLSTMv2;
    TokenPoolingType tokenPooling = TokenPoolingType::first;
    std::int64_t hiddenSize = 768;
    std::int64_t vocabSize = 128011;
    std::int64_t maxCount = 20;
    float spanDropout = 0.1f;

    // Derived sizes the model assembly uses.
    std::int64_t classifierIntermediateDim() const { return hiddenSize * 2; }
    std::int64_t countPredIntermediateDim() const { return hiddenSize * 2; }
    static constexpr std::int64_t kSpanProjectionExpansion = 4;
    static constexpr std::int64_t kDownscaledHiddenSize = 128;
    static constexpr std::int64_t kDownscaledNumHeads = 4;
    static constexpr std::int64_t kDownscaledNumLayers = 2;
    static constexpr std::int64_t kDownscaledFeedforwardDim = 256;

    // Reads the whole file and decodes it; throws ExtractorConfigError.
    static ExtractorConfig load(const std::filesystem::path& file);
    // Decodes config.json's bytes; throws ExtractorConfigError.
    static ExtractorConfig load(std::string_view bytes);

    // Seven lines, no line feed after the last:
    //   ExtractorConfig:
    //     Encoder model      : microsoft/deberta-v3-base
    //     Counting layer     : count_lstm_v2
    //     Token pooling      : first
    //     Hidden size        : 768
    //     Max width          : 8
    //     Vocab size         : 128011
    std::string description() const;

    bool operator==(const ExtractorConfig&) const = default;
};

std::string_view rawValue(ExtractorConfig::CountingLayerType type);
// nullopt for a text that is none of the raw values (matched exactly, case-sensitively).
std::optional<ExtractorConfig::CountingLayerType> countingLayerFromRawValue(std::string_view text);

}  // namespace gliner2::config
