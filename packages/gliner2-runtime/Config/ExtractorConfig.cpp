#include "ExtractorConfig.h"

#include <Config/RawValues.h>
#include <Utils/FileBytes.h>

#include <nlohmann/json.hpp>

namespace gliner2::config {

namespace {

using json = nlohmann::json;
using Kind = ExtractorConfigError::Kind;
using CountingLayerType = ExtractorConfig::CountingLayerType;
using TokenPoolingType = ExtractorConfig::TokenPoolingType;

constexpr std::int64_t kMaxWidthLimit = 64;
constexpr std::int64_t kAttentionHeads = 12;  // the encoder's fixed head count divides the hidden size
constexpr std::int64_t kMaxHiddenSize = 4096;
constexpr std::int64_t kMaxVocabSize = std::int64_t{1} << 24;

constexpr RawValue<CountingLayerType> kCountingLayers[] = {
    {CountingLayerType::countLSTM, "count_lstm"},
    {CountingLayerType::countLSTMv2, "count_lstm_v2"},
    {CountingLayerType::countLSTMMoE, "count_lstm_moe"},
};

// The value of `key` when present and not null.
const json* presentValue(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

std::optional<std::string> readText(const json& object, const char* key) {
    const json* value = presentValue(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw ExtractorConfigError(Kind::notDecodable, std::string("config.json: \"") + key +
                                                           "\" must be a text, not " + value->dump());
    }
    return value->get<std::string>();
}

std::optional<std::int64_t> readInteger(const json& object, const char* key) {
    const json* value = presentValue(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // A JSON integer that fits a signed 64-bit value; 8.0, "8", true and 2^64 are all refused.
    const bool fits =
        value->is_number_integer() && (!value->is_number_unsigned() ||
                                       value->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
    if (!fits) {
        throw ExtractorConfigError(Kind::notDecodable, std::string("config.json: \"") + key +
                                                           "\" must be an integer, not " + value->dump());
    }
    return value->get<std::int64_t>();
}

void requireRange(const char* key, std::int64_t value, std::int64_t lowest, std::int64_t highest) {
    if (value < lowest || value > highest) {
        throw ExtractorConfigError(Kind::invalidConfig, std::string("config.json: \"") + key + "\" is " +
                                                            std::to_string(value) + ", must lie in " +
                                                            std::to_string(lowest) + "…" +
                                                            std::to_string(highest));
    }
}

void checkSizes(const ExtractorConfig& config) {
    requireRange("max_width", config.maxWidth, 1, kMaxWidthLimit);
    requireRange("hidden_size", config.hiddenSize, kAttentionHeads, kMaxHiddenSize);
    if (config.hiddenSize % kAttentionHeads != 0) {
        throw ExtractorConfigError(Kind::invalidConfig, "config.json: \"hidden_size\" is " +
                                                            std::to_string(config.hiddenSize) +
                                                            ", not a multiple of the 12 attention heads");
    }
    requireRange("vocab_size", config.vocabSize, 1, kMaxVocabSize);
}

// Pads a label to 19 characters behind two blanks, as "  Hidden size        : 768".
std::string line(std::string_view label, std::string_view value) {
    std::string text = "  " + std::string(label);
    text.resize(2 + 19, ' ');
    return text + ": " + std::string(value);
}

}  // namespace

ExtractorConfig ExtractorConfig::load(const std::filesystem::path& file) {
    std::string bytes;
    try {
        bytes = utils::readFileBytes(file);
    } catch (const std::filesystem::filesystem_error& error) {
        throw ExtractorConfigError(Kind::unreadableFile,
                                   "cannot read " + file.string() + ": " + error.code().message());
    }
    return load(std::string_view(bytes));
}

ExtractorConfig ExtractorConfig::load(std::string_view bytes) {
    json root;
    try {
        root = json::parse(bytes);
    } catch (const json::exception& error) {
        throw ExtractorConfigError(Kind::notDecodable,
                                   std::string("config.json is not JSON: ") + error.what());
    }
    if (!root.is_object()) {
        throw ExtractorConfigError(Kind::notDecodable, "config.json is not a JSON object");
    }
    // Decode all six keys before filling anything in, so a wrong type anywhere fails the whole load.
    const auto modelName = readText(root, "model_name");
    const auto maxWidth = readInteger(root, "max_width");
    const auto countingLayer = readText(root, "counting_layer");
    const auto tokenPooling = readText(root, "token_pooling");
    const auto hiddenSize = readInteger(root, "hidden_size");
    const auto vocabSize = readInteger(root, "vocab_size");

    ExtractorConfig config;
    config.modelName = modelName.value_or(config.modelName);
    config.maxWidth = maxWidth.value_or(config.maxWidth);
    config.countingLayer = countingLayerFromRawValue(countingLayer.value_or("count_lstm_v2"))
                               .value_or(CountingLayerType::countLSTMv2);
    config.tokenPooling =
        tokenPoolingFromText(tokenPooling.value_or("first")).value_or(TokenPoolingType::first);
    config.hiddenSize = hiddenSize.value_or(config.hiddenSize);
    config.vocabSize = vocabSize.value_or(config.vocabSize);
    checkSizes(config);
    return config;
}

std::string ExtractorConfig::description() const {
    return "ExtractorConfig:\n" + line("Encoder model", modelName) + "\n" +
           line("Counting layer", rawValue(countingLayer)) + "\n" +
           line("Token pooling", tokenPoolingText(tokenPooling)) + "\n" +
           line("Hidden size", std::to_string(hiddenSize)) + "\n" +
           line("Max width", std::to_string(maxWidth)) + "\n" + line("Vocab size", std::to_string(vocabSize));
}

std::string_view rawValue(ExtractorConfig::CountingLayerType type) {
    return rawTextOf(kCountingLayers, type);
}

std::optional<ExtractorConfig::CountingLayerType> countingLayerFromRawValue(std::string_view text) {
    return valueOfRawText(kCountingLayers, text);
}

}  // namespace gliner2::config
