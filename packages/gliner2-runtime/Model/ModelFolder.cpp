#include "ModelFolder.h"

namespace gliner2 {

namespace {

bool anythingAt(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::optional<WeightFiles> findWeightFiles(const std::filesystem::path& folder) {
    if (anythingAt(folder / kSingleWeightsFile)) {
        return WeightFiles{folder / kSingleWeightsFile, std::nullopt};
    }
    if (anythingAt(folder / kHeadWeightsFile) && anythingAt(folder / kEncoderWeightsFile)) {
        return WeightFiles{folder / kHeadWeightsFile, folder / kEncoderWeightsFile};
    }
    return std::nullopt;
}

bool isCompleteModelFolder(const std::filesystem::path& folder) {
    const std::optional<WeightFiles> weights = findWeightFiles(folder);
    return weights && isRegularFile(folder / kConfigFile) && isRegularFile(folder / kTokenizerFile) &&
           isRegularFile(weights->modelWeights) &&
           (!weights->encoderWeights || isRegularFile(*weights->encoderWeights));
}

}  // namespace gliner2
