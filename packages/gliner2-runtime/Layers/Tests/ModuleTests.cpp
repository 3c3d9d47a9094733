// ModuleTests.cpp: the parameter tree every loader relies on: its dotted names, updates by name,
// the training switch and freezing, all through a small two-level module like the model's heads.
#include <Layers/Dropout.h>
#include <Layers/LayerNorm.h>
#include <Layers/Linear.h>
#include <Layers/MlpBuilders.h>

#include <Gliner2TestSupport/MlxArrays.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gliner2::layers;
using orvalen::testing::floatValues;

// A head like the model's: a projection stack, its own table parameter and a LayerNorm.
class Head final : public Module {
public:
    Head() : projection(createProjectionLayer(2, 0.5f)), norm(2) {
        addChild("projection", *projection);
        addParameter("table", mx::zeros({3, 2}));
        addChild("norm", norm);
    }
    std::unique_ptr<Sequential> projection;
    LayerNorm norm;
};

std::vector<std::string> namesOf(const NamedParameters& parameters) {
    std::vector<std::string> names;
    for (const auto& [name, value] : parameters) {
        names.push_back(name);
    }
    return names;
}

TEST(ModuleTree, NamesParametersByDottedPath) {
    const Head head;
    EXPECT_EQ(namesOf(head.parameters()),
              (std::vector<std::string>{"norm.bias", "norm.weight", "projection.layers.0.bias",
                                        "projection.layers.0.weight", "projection.layers.3.bias",
                                        "projection.layers.3.weight", "table"}));
    EXPECT_EQ(head.parameters().at("projection.layers.0.weight").shape(), (mx::Shape{8, 2}));
    EXPECT_EQ(head.parameters().at("projection.layers.3.weight").shape(), (mx::Shape{2, 8}));
}

TEST(ModuleTree, LinearWithoutBiasHasOnlyItsWeight) {
    const Linear layer(3, 2, false);
    EXPECT_EQ(namesOf(layer.parameters()), (std::vector<std::string>{"weight"}));
    EXPECT_FALSE(layer.hasBias());
}

TEST(ModuleTree, UpdateReplacesNamedParametersAndIgnoresOthers) {
    Head head;
    head.update({{"table", mx::ones({3, 2})},
                 {"projection.layers.3.bias", mx::array({5.0f, 6.0f})},
                 {"projection.layers.9.bias", mx::array({1.0f})},  // no such layer
                 {"norm.gain", mx::array({1.0f})},                 // no such parameter
                 {"tablet", mx::ones({1})}});                      // only a prefix of "table"
    const NamedParameters after = head.parameters();
    EXPECT_EQ(floatValues(after.at("table")), std::vector<float>(6, 1.0f));
    EXPECT_EQ(floatValues(after.at("projection.layers.3.bias")), (std::vector<float>{5.0f, 6.0f}));
    EXPECT_EQ(after.size(), 7u);
}

TEST(ModuleTree, UpdateTellsLayerOneFromLayerTen) {
    const auto stack = createMLP(2, std::vector<int>(5, 2), 2, 0.0f, ActivationType::relu, false);
    ASSERT_EQ(stack->size(), 11u);  // Linear, ReLU five times, then the last Linear at position 10
    stack->update({{"layers.10.bias", mx::array({7.0f, 8.0f})}});
    const NamedParameters after = stack->parameters();
    EXPECT_EQ(floatValues(after.at("layers.10.bias")), (std::vector<float>{7.0f, 8.0f}));
    EXPECT_NE(floatValues(after.at("layers.0.bias")), (std::vector<float>{7.0f, 8.0f}));
}

TEST(ModuleTree, TrainingSwitchReachesEveryDropout) {
    Head head;
    const mx::array input = mx::ones({1, 200, 2});
    const auto& dropout = dynamic_cast<const Dropout&>(head.projection->layer(2));
    EXPECT_TRUE(dropout.isTraining());
    head.train(false);
    EXPECT_FALSE(dropout.isTraining());
    EXPECT_EQ(floatValues(dropout(input)), floatValues(input));
    head.train(true);
    EXPECT_TRUE(dropout.isTraining());
}

TEST(ModuleTree, FreezeRemovesEveryParameterFromTheTrainableOnes) {
    Head head;
    EXPECT_EQ(head.trainableParameters().size(), 7u);
    head.freeze();
    EXPECT_TRUE(head.trainableParameters().empty());
    EXPECT_EQ(head.parameters().size(), 7u);
    head.projection->unfreeze();
    EXPECT_EQ(namesOf(head.trainableParameters()),
              (std::vector<std::string>{"projection.layers.0.bias", "projection.layers.0.weight",
                                        "projection.layers.3.bias", "projection.layers.3.weight"}));
}

}  // namespace
