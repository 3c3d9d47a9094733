#include "LoRAAdapterConfig.h"

#include <LoRA/LoRAError.h>
#include <Utils/FileBytes.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace gliner2::lora {

namespace {

using json = nlohmann::json;
using Kind = LoRAError::Kind;

const json& requiredValue(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw LoRAError(Kind::notDecodable, std::string("adapter_config.json: \"") + key + "\" is missing");
    }
    return *found;
}

LoRAError wrongType(const char* key, const char* expected, const json& value) {
    return LoRAError(Kind::notDecodable, std::string("adapter_config.json: \"") + key + "\" must be " +
                                             expected + ", not " + value.dump());
}

std::string readText(const json& object, const char* key) {
    const json& value = requiredValue(object, key);
    if (!value.is_string()) {
        throw wrongType(key, "a text", value);
    }
    return value.get<std::string>();
}

std::int64_t readInteger(const json& object, const char* key) {
    const json& value = requiredValue(object, key);
    const bool fits =
        value.is_number_integer() &&
        (!value.is_number_unsigned() || value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
    if (!fits) {
        throw wrongType(key, "an integer", value);
    }
    return value.get<std::int64_t>();
}

// A JSON number that a 32-bit float holds without turning infinite.
float readFloat(const json& object, const char* key) {
    const json& value = requiredValue(object, key);
    if (!value.is_number()) {
        throw wrongType(key, "a number", value);
    }
    const double wide = value.get<double>();
    if (!std::isfinite(wide) || std::abs(wide) > std::numeric_limits<float>::max()) {
        throw wrongType(key, "a number a 32-bit float holds", value);
    }
    return static_cast<float>(wide);
}

std::vector<std::string> readTexts(const json& object, const char* key) {
    const json& value = requiredValue(object, key);
    if (!value.is_array()) {
        throw wrongType(key, "a list of texts", value);
    }
    std::vector<std::string> texts;
    for (const json& element : value) {
        if (!element.is_string()) {
            throw wrongType(key, "a list of texts", value);
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

}  // namespace

float LoRAAdapterConfig::scaling() const {
    return loraAlpha / static_cast<float>(loraR);
}

bool LoRAAdapterConfig::isAdapterPath(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::exists(folder / kAdapterConfigFile, error);
}

LoRAAdapterConfig LoRAAdapterConfig::load(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kAdapterConfigFile;
    std::string bytes;
    try {
        bytes = utils::readFileBytes(file);
    } catch (const std::filesystem::filesystem_error& error) {
        throw LoRAError(Kind::unreadableFile, "cannot read " + file.string() + ": " + error.code().message());
    }
    return decode(bytes);
}

LoRAAdapterConfig LoRAAdapterConfig::decode(std::string_view bytes) {
    json root;
    try {
        root = json::parse(bytes);
    } catch (const json::exception& error) {
        throw LoRAError(Kind::notDecodable, std::string("adapter_config.json is not JSON: ") + error.what());
    }
    if (!root.is_object()) {
        throw LoRAError(Kind::notDecodable, "adapter_config.json is not a JSON object");
    }
    LoRAAdapterConfig config;
    config.adapterType = readText(root, "adapter_type");
    config.adapterVersion = readText(root, "adapter_version");
    config.loraR = readInteger(root, "lora_r");
    config.loraAlpha = readFloat(root, "lora_alpha");
    config.loraDropout = readFloat(root, "lora_dropout");
    config.targetModules = readTexts(root, "target_modules");
    // The scaling divides by the rank, and a rank of 0 or less has no low-rank factors to merge.
    if (config.loraR < 1) {
        throw LoRAError(Kind::invalidAdapter, "adapter_config.json: \"lora_r\" is " +
                                                  std::to_string(config.loraR) + ", must be at least 1");
    }
    return config;
}

std::string LoRAAdapterConfig::encode() const {
    const json object = {{"adapter_type", adapterType},
                         {"adapter_version", adapterVersion},
                         {"lora_r", loraR},
                         {"lora_alpha", loraAlpha},
                         {"lora_dropout", loraDropout},
                         {"target_modules", targetModules}};
    return object.dump();
}

}  // namespace gliner2::lora
