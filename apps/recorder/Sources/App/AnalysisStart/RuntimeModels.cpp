// RuntimeModels.cpp: see RuntimeModels.h.
#include "RuntimeModels.h"

#include <Foundation/Log.h>
#include <OrvalenFoundation/JoinedText.h>
#include <Setup/BootstrapPolicy.h>

namespace orvalen::app {

std::vector<std::string> RuntimeModels::remember(const setup::AssetMap& assets) {
    assetFolders_.clear();
    std::vector<std::string> ids;
    for (const auto& [id, folder] : assets) {
        assetFolders_[id] = folder.string();
        ids.push_back(id);  // the map keeps them sorted
    }
    return ids;
}

void RuntimeModels::choose(const setup::AssetMap& assets, std::int64_t ramGB) {
    log("[orvalen-recorder] Host RAM: " + std::to_string(ramGB) + " GB");

    const auto selected = setup::ModelAssetPaths::selectedLocalVLMModelPath(
        assets, ramGB, setup::BootstrapPolicy::frameAnalysisCandidates());
    if (selected) {
        visionLanguageModel_ = selected->path.string();
        log("[orvalen-recorder] \u2705 Selected VLM model: " + selected->assetID + " at " +
            *visionLanguageModel_);
    } else {
        log("[orvalen-recorder] \u274C No CDN VLM model matched host RAM (" + std::to_string(ramGB) + " GB)");
        std::vector<std::string> modelIds;
        for (const auto& [id, folder] : assets) {
            if (id.find("vlm") != std::string::npos || id.find("qwen") != std::string::npos) {
                modelIds.push_back(id);
            }
        }
        log("[orvalen-recorder] Available model assets: " + joinedText(modelIds, ", "));
    }

    if (const auto gliner = setup::ModelAssetPaths::localGLiNERModelPath(assets)) {
        glinerModel_ = gliner->string();
        log("[orvalen-recorder] \u2705 GLiNER model resolved: " + *glinerModel_);
    } else {
        log("[orvalen-recorder] \u274C GLiNER model not found in CDN assets");
    }
}

void RuntimeModels::chooseAfterRepair(const setup::AssetMap& assets, std::int64_t ramGB) {
    if (const auto selected = setup::ModelAssetPaths::selectedLocalVLMModelPath(
            assets, ramGB, setup::BootstrapPolicy::frameAnalysisCandidates())) {
        visionLanguageModel_ = selected->path.string();
        log("[orvalen-recorder] Repair: selected VLM model " + selected->assetID + " at " +
            *visionLanguageModel_);
    }
    if (const auto gliner = setup::ModelAssetPaths::localGLiNERModelPath(assets)) {
        glinerModel_ = gliner->string();
        log("[orvalen-recorder] Repair: GLiNER model resolved: " + *glinerModel_);
    }
}

}  // namespace orvalen::app
