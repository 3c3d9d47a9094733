#include "MlpBuilders.h"

#include <Layers/Dropout.h>
#include <Layers/LayerNorm.h>
#include <Layers/Linear.h>

namespace gliner2::layers {

namespace {

constexpr float kMlpLayerNormEps = 1e-5f;
constexpr int kProjectionExpansion = 4;

}  // namespace

std::unique_ptr<Sequential> createMLP(int inputDim, const std::vector<int>& intermediateDims, int outputDim,
                                      float dropout, ActivationType activation, bool addLayerNorm) {
    std::vector<std::unique_ptr<UnaryLayer>> stack;
    int previous = inputDim;
    for (const int width : intermediateDims) {
        stack.push_back(std::make_unique<Linear>(previous, width));
        if (addLayerNorm) {
            stack.push_back(std::make_unique<LayerNorm>(width, kMlpLayerNormEps));
        }
        stack.push_back(makeActivation(activation));
        // Exactly 0 (or below) adds no layer at all, which keeps the Linear layers' positions.
        if (dropout > 0.0f) {
            stack.push_back(std::make_unique<Dropout>(dropout));
        }
        previous = width;
    }
    stack.push_back(std::make_unique<Linear>(previous, outputDim));
    return std::make_unique<Sequential>(std::move(stack));
}

std::unique_ptr<Sequential> createProjectionLayer(int hiddenSize, float dropout, std::optional<int> outDim) {
    const int output = outDim.value_or(hiddenSize);
    std::vector<std::unique_ptr<UnaryLayer>> stack;
    stack.push_back(std::make_unique<Linear>(hiddenSize, kProjectionExpansion * output));
    stack.push_back(std::make_unique<ReLU>());
    stack.push_back(std::make_unique<Dropout>(dropout));
    stack.push_back(std::make_unique<Linear>(kProjectionExpansion * output, output));
    return std::make_unique<Sequential>(std::move(stack));
}

}  // namespace gliner2::layers
