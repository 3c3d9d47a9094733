// ModelAssetPaths.h: finds the folder inside an installed model asset that holds the model (the one
// with config.json), and picks the vision-language and GLiNER2 model folders from the installed
// assets. Every failure is an answer (nullopt) with a log line; nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::setup {

// Asset id -> absolute path of the asset's installed folder, as the installer reports it.
using AssetMap = std::map<std::string, std::filesystem::path>;

// The frame-analysis model candidates for a host's memory in whole gigabytes, smallest first.
// The installer's policy provides it; the recorder's start-up passes it in.
using FrameAnalysisCandidates = std::function<std::vector<std::string>(std::int64_t hostRamGB)>;

struct SelectedModel {
    std::string assetID;
    std::filesystem::path path;
    friend bool operator==(const SelectedModel&, const SelectedModel&) = default;
};

struct ModelAssetPaths {
    // The folder itself when it holds config.json, else its one subfolder that does.
    static std::optional<std::filesystem::path> modelRoot(const std::filesystem::path& assetDirectory);
    static std::optional<std::filesystem::path> localModelPath(const std::string& assetID,
                                                               const AssetMap& assets);
    static std::optional<std::filesystem::path> localGLiNERModelPath(const AssetMap& assets);
    // The first candidate for this host that is installed with a model root.
    static std::optional<SelectedModel> selectedLocalVLMModelPath(const AssetMap& assets,
                                                                  std::int64_t hostRamGB,
                                                                  const FrameAnalysisCandidates& candidates);
};

}  // namespace orvalen::setup
