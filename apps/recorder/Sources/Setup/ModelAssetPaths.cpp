// ModelAssetPaths.cpp: the model-root search, one level deep, with its log lines.
#include "ModelAssetPaths.h"

#include <Foundation/Log.h>
#include <OrvalenFoundation/PathExists.h>

namespace orvalen::setup {
namespace {

std::string quotedList(const std::vector<std::string>& names) {
    std::string text = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i > 0 ? ", \"" : "\"") + names[i] + "\"";
    }
    return text + "]";
}

}  // namespace

std::optional<std::filesystem::path> ModelAssetPaths::modelRoot(const std::filesystem::path& directory) {
    log("[ModelAssetPaths] Resolving model root in: " + directory.string());
    if (pathExists(directory / "config.json")) {
        log("[ModelAssetPaths] Found config.json at root: " + directory.string());
        return directory;
    }
    std::vector<std::string> folders;
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::error_code typeError;
        if (entries->is_directory(typeError)) {
            folders.push_back(entries->path().filename().string());
        }
    }
    if (error) {
        log("[ModelAssetPaths] ERROR: Cannot list directory contents: " + directory.string());
        return std::nullopt;
    }
    log("[ModelAssetPaths] Subdirectories found: " + quotedList(folders));
    std::vector<std::string> candidates;
    for (const auto& folder : folders) {
        const bool found = pathExists(directory / folder / "config.json");
        log("[ModelAssetPaths] Checking " + folder + "/config.json: " + (found ? "true" : "false"));
        if (found) {
            candidates.push_back(folder);
        }
    }
    log("[ModelAssetPaths] Candidates with config.json: " + quotedList(candidates));
    if (candidates.size() == 1) {
        const auto root = directory / candidates.front();
        log("[ModelAssetPaths] Selected single candidate: " + root.string());
        return root;
    }
    if (candidates.size() > 1) {
        log("[ModelAssetPaths] ERROR: Multiple candidates found (" + std::to_string(candidates.size()) +
            "), cannot determine model root");
    } else {
        log("[ModelAssetPaths] ERROR: No config.json found in any subdirectory");
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> ModelAssetPaths::localModelPath(const std::string& assetID,
                                                                     const AssetMap& assets) {
    const auto asset = assets.find(assetID);
    if (asset == assets.end()) {
        return std::nullopt;
    }
    return modelRoot(asset->second);
}

std::optional<std::filesystem::path> ModelAssetPaths::localGLiNERModelPath(const AssetMap& assets) {
    return localModelPath("gliner-ner", assets);
}

std::optional<SelectedModel> ModelAssetPaths::selectedLocalVLMModelPath(
    const AssetMap& assets, std::int64_t hostRamGB, const FrameAnalysisCandidates& candidates) {
    if (!candidates) {
        return std::nullopt;
    }
    for (const auto& id : candidates(hostRamGB)) {
        if (auto path = localModelPath(id, assets)) {
            return SelectedModel{id, std::move(*path)};
        }
    }
    return std::nullopt;
}

}  // namespace orvalen::setup
