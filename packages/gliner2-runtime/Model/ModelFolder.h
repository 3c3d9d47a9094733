// ModelFolder.h: the files of one GLiNER2 model folder (a model asset or a hub snapshot):
//   config.json       required   the ExtractorConfig
//   tokenizer.json    required   the unigram tokenizer
//   model.safetensors                                          single-file layout: every tensor
//   gliner2_weights.safetensors + encoder_weights.safetensors  two-file layout: heads, then encoder
// When model.safetensors exists the two-file layout is not looked at. Other files are ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace gliner2 {

inline constexpr std::string_view kConfigFile = "config.json";
inline constexpr std::string_view kTokenizerFile = "tokenizer.json";
inline constexpr std::string_view kSingleWeightsFile = "model.safetensors";
inline constexpr std::string_view kHeadWeightsFile = "gliner2_weights.safetensors";
inline constexpr std::string_view kEncoderWeightsFile = "encoder_weights.safetensors";

// Where a checkpoint's tensors are: one file, or the heads' file and the encoder's.
struct WeightFiles {
    std::filesystem::path modelWeights;  // model.safetensors or gliner2_weights.safetensors
    std::optional<std::filesystem::path>
        encoderWeights;  // encoder_weights.safetensors in the two-file layout
};

// The layout the folder holds (existence only, links followed), or nullopt for neither.
std::optional<WeightFiles> findWeightFiles(const std::filesystem::path& folder);
// Whether config.json, tokenizer.json and every file of one weight layout are regular files there:
// what a cached snapshot must hold to stand in for a download.
bool isCompleteModelFolder(const std::filesystem::path& folder);

}  // namespace gliner2
