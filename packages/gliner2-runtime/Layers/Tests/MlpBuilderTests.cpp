// MlpBuilderTests.cpp: the layer orders the builders produce. A weight file finds a stack's Linear
// layers by position, so these orders are part of the file format.
#include <Layers/Dropout.h>
#include <Layers/LayerNorm.h>
#include <Layers/Linear.h>
#include <Layers/MlpBuilders.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace gliner2::layers;

// "Linear 4→8", "LayerNorm 8", "GELU", "Dropout 0.5", ... for each layer of the stack.
std::vector<std::string> describe(const Sequential& stack) {
    std::vector<std::string> layers;
    for (std::size_t index = 0; index < stack.size(); ++index) {
        const UnaryLayer& layer = stack.layer(index);
        if (const auto* linear = dynamic_cast<const Linear*>(&layer)) {
            layers.push_back("Linear " + std::to_string(linear->weight().shape(1)) + "→" +
                             std::to_string(linear->weight().shape(0)) +
                             (linear->hasBias() ? "" : " no bias"));
        } else if (const auto* norm = dynamic_cast<const LayerNorm*>(&layer)) {
            layers.push_back("LayerNorm " + std::to_string(norm->weight().shape(0)) +
                             (norm->eps() == 1e-5f ? "" : " other eps"));
        } else if (const auto* dropout = dynamic_cast<const Dropout*>(&layer)) {
            layers.push_back("Dropout " + std::to_string(dropout->probability()).substr(0, 3));
        } else if (const auto* leaky = dynamic_cast<const LeakyReLU*>(&layer)) {
            layers.push_back("LeakyReLU " + std::to_string(leaky->negativeSlope()).substr(0, 4));
        } else if (dynamic_cast<const ReLU*>(&layer)) {
            layers.push_back("ReLU");
        } else if (dynamic_cast<const Tanh*>(&layer)) {
            layers.push_back("Tanh");
        } else if (dynamic_cast<const Sigmoid*>(&layer)) {
            layers.push_back("Sigmoid");
        } else if (dynamic_cast<const GELU*>(&layer)) {
            layers.push_back("GELU");
        } else {
            layers.push_back("?");
        }
    }
    return layers;
}

struct BuilderCase {
    const char* name;
    std::unique_ptr<Sequential> stack;
    std::vector<std::string> expected;
};

TEST(MlpBuilders, BuildTheirLayersInTheFileFormatsOrder) {
    BuilderCase cases[] = {
        {"no intermediate widths: one Linear, nothing else",
         createMLP(4, {}, 2, 0.5f, ActivationType::tanh, true),
         {"Linear 4→2"}},
        {"one width with everything",
         createMLP(4, {8}, 2, 0.5f, ActivationType::gelu, true),
         {"Linear 4→8", "LayerNorm 8", "GELU", "Dropout 0.5", "Linear 8→2"}},
        {"dropout 0 adds no Dropout",
         createMLP(4, {8}, 2, 0.0f, ActivationType::relu, false),
         {"Linear 4→8", "ReLU", "Linear 8→2"}},
        {"negative dropout adds no Dropout",
         createMLP(4, {8}, 2, -0.1f, ActivationType::sigmoid, false),
         {"Linear 4→8", "Sigmoid", "Linear 8→2"}},
        {"leaky ReLU has slope 0.01",
         createMLP(3, {5}, 1, 0.0f, ActivationType::leakyRelu, false),
         {"Linear 3→5", "LeakyReLU 0.01", "Linear 5→1"}},
        {"classifier D=768",
         createMLP(768, {1536}, 1, 0.0f, ActivationType::relu, false),
         {"Linear 768→1536", "ReLU", "Linear 1536→1"}},
        {"count predictor",
         createMLP(768, {1536}, 20, 0.0f, ActivationType::relu, false),
         {"Linear 768→1536", "ReLU", "Linear 1536→20"}},
        {"downscaled transformer exit, d=128 D=768",
         createMLP(896, {768, 768}, 768, 0.0f, ActivationType::relu, false),
         {"Linear 896→768", "ReLU", "Linear 768→768", "ReLU", "Linear 768→768"}},
        {"span start projection",
         createProjectionLayer(768, 0.1f),
         {"Linear 768→3072", "ReLU", "Dropout 0.1", "Linear 3072→768"}},
        {"span output projection: expansion on the output width",
         createProjectionLayer(1536, 0.1f, 768),
         {"Linear 1536→3072", "ReLU", "Dropout 0.1", "Linear 3072→768"}},
        {"projection keeps its Dropout at 0",
         createProjectionLayer(768, 0.0f),
         {"Linear 768→3072", "ReLU", "Dropout 0.0", "Linear 3072→768"}},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(*c.stack), c.expected);
    }
}

}  // namespace
