#include "LoRAMerge.h"

#include <LoRA/LoRAError.h>
#include <Layers/ShapeText.h>

#include <mlx/ops.h>

#include <map>
#include <optional>
#include <string>

namespace gliner2::lora {

namespace {

namespace mx = mlx::core;

constexpr std::string_view kFactorA = ".lora_A";
constexpr std::string_view kFactorB = ".lora_B";

struct FactorPair {
    std::optional<mx::array> a;
    std::optional<mx::array> b;
};

// The factors by module name; suffixes compared exactly, letter case included.
std::map<std::string, FactorPair> pairFactors(const layers::WeightMap& adapterWeights) {
    std::map<std::string, FactorPair> pairs;
    for (const auto& [name, tensor] : adapterWeights) {
        if (name.ends_with(kFactorA)) {
            pairs[name.substr(0, name.size() - kFactorA.size())].a = tensor;
        } else if (name.ends_with(kFactorB)) {
            pairs[name.substr(0, name.size() - kFactorB.size())].b = tensor;
        }
    }
    return pairs;
}

bool fits(const mx::array& weight, const mx::array& a, const mx::array& b) {
    return weight.ndim() == 2 && a.ndim() == 2 && b.ndim() == 2 && b.shape(1) == a.shape(0) &&
           b.shape(0) == weight.shape(0) && a.shape(1) == weight.shape(1);
}

}  // namespace

void checkLoRAWeights(const layers::WeightMap& base, const layers::WeightMap& adapterWeights) {
    for (const auto& [module, pair] : pairFactors(adapterWeights)) {
        const auto weight = base.find(module + ".weight");
        if (!pair.a || !pair.b || weight == base.end()) {
            continue;
        }
        if (!fits(weight->second, *pair.a, *pair.b)) {
            throw LoRAError(LoRAError::Kind::invalidAdapter,
                            module + ": lora_B " + layers::shapeText(pair.b->shape()) + " · lora_A " +
                                layers::shapeText(pair.a->shape()) + " does not fit " + module + ".weight " +
                                layers::shapeText(weight->second.shape()));
        }
    }
}

int mergeLoRAWeights(layers::WeightMap& base, const layers::WeightMap& adapterWeights,
                     const LoRAAdapterConfig& config) {
    const mx::array scaling(config.scaling());
    int merged = 0;
    for (const auto& [module, pair] : pairFactors(adapterWeights)) {
        const auto weight = base.find(module + ".weight");
        if (!pair.a || !pair.b || weight == base.end() || !fits(weight->second, *pair.a, *pair.b)) {
            continue;
        }
        weight->second = mx::add(weight->second, mx::multiply(mx::matmul(*pair.b, *pair.a), scaling));
        ++merged;
    }
    return merged;
}

}  // namespace gliner2::lora
