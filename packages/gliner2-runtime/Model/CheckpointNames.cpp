#include "CheckpointNames.h"

#include <string>

namespace gliner2 {

bool isRawPyTorchFormat(const layers::WeightMap& weights) {
    for (const auto& [name, tensor] : weights) {
        if (name.starts_with("span_rep.")) {
            return true;
        }
    }
    return false;
}

layers::WeightMap sanitizeWeightNames(const layers::WeightMap& weights) {
    if (!isRawPyTorchFormat(weights)) {
        return weights;
    }
    layers::WeightMap converted;
    converted.reserve(weights.size());
    for (const auto& [name, tensor] : weights) {
        std::string convertedName = name;
        if (!name.starts_with("encoder.")) {
            for (const auto& [checkpointPrefix, modulePrefix] : kRawWeightPrefixMap) {
                if (name.starts_with(checkpointPrefix)) {
                    convertedName = std::string(modulePrefix) + name.substr(checkpointPrefix.size());
                    break;
                }
            }
        }
        converted.insert_or_assign(std::move(convertedName), tensor);
    }
    return converted;
}

}  // namespace gliner2
