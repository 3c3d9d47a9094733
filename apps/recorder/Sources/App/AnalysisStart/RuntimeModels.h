// RuntimeModels.h: the runtime assets present on disk and the models chosen among them for this
// computer: the vision-language model the bridge loads (the first candidate its memory allows that
// is installed) and the GLiNER2 model entities are extracted with. The start-up's asset task fills
// it once its assets are resolved; a Python repair that had to fetch them again fills it anew,
// keeping what it does not find. Each choice is logged as the log's readers know it.
//
// Main actor only.
#pragma once

#include <Setup/ModelAssetPaths.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::app {

class RuntimeModels {
public:
    // Keeps `assets` as the assets present; returns their ids, sorted.
    std::vector<std::string> remember(const setup::AssetMap& assets);
    // The asset task's choice for a computer with `ramGB` of memory: logs the memory, each model
    // chosen, and what is missing.
    void choose(const setup::AssetMap& assets, std::int64_t ramGB);
    // A repair's choice: the models it finds replace the ones known ("Repair: ..." lines); the
    // others stay as they were.
    void chooseAfterRepair(const setup::AssetMap& assets, std::int64_t ramGB);

    // Assets are known and a vision-language model among them: a repair need not fetch them again.
    bool knowsAssetsAndModel() const { return !assetFolders_.empty() && visionLanguageModel_.has_value(); }
    const std::optional<std::string>& visionLanguageModel() const { return visionLanguageModel_; }
    const std::optional<std::string>& glinerModel() const { return glinerModel_; }

private:
    std::map<std::string, std::string> assetFolders_;  // by asset id
    std::optional<std::string> visionLanguageModel_;   // a model folder
    std::optional<std::string> glinerModel_;           // a model folder
};

}  // namespace orvalen::app
