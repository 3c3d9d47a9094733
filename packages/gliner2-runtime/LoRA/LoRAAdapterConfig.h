// LoRAAdapterConfig.h: the configuration of a low-rank adapter, the folder's "adapter_config.json":
// one JSON object with exactly these six keys, all required, matched as written (other keys are
// ignored):
//   "adapter_type"     text              carried, not interpreted
//   "adapter_version"  text              carried, not interpreted
//   "lora_r"           integer ≥ 1       the rank r
//   "lora_alpha"       number            alpha; the merge scales B·A by alpha / r
//   "lora_dropout"     number            carried (merging is for inference)
//   "target_modules"   list of texts     carried: the merge follows the tensors present
// The factors themselves are in the folder's "adapter_weights.safetensors" (LoRAMerge.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gliner2::lora {

inline constexpr std::string_view kAdapterConfigFile = "adapter_config.json";
inline constexpr std::string_view kAdapterWeightsFile = "adapter_weights.safetensors";

struct LoRAAdapterConfig {
    std::string adapterType;
    std::string adapterVersion;
    std::int64_t loraR = 1;
    float loraAlpha = 1.0f;
    float loraDropout = 0.0f;
    std::vector<std::string> targetModules;

    // loraAlpha / loraR, in 32-bit floats.
    float scaling() const;

    // Whether <folder>/adapter_config.json exists (following links; a folder of that name counts).
    static bool isAdapterPath(const std::filesystem::path& folder);
    // Reads and decodes <folder>/adapter_config.json. Throws LoRAError.
    static LoRAAdapterConfig load(const std::filesystem::path& folder);
    // Decodes the file's bytes. Throws LoRAError: notDecodable for a missing key or a wrong JSON type
    // (a number too large for a 32-bit float included), invalidAdapter for lora_r below 1.
    static LoRAAdapterConfig decode(std::string_view bytes);
    // The six keys as one JSON object.
    std::string encode() const;

    bool operator==(const LoRAAdapterConfig&) const = default;
};

}  // namespace gliner2::lora
