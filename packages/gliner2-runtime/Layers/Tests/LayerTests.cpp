// LayerTests.cpp: what each layer computes, on small inputs whose results are worked out by hand.
#include <Layers/Activations.h>
#include <Layers/Dropout.h>
#include <Layers/Embedding.h>
#include <Layers/LayerNorm.h>
#include <Layers/Linear.h>
#include <Layers/Sequential.h>

#include <Gliner2TestSupport/MlxArrays.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace gliner2::layers;
using orvalen::testing::floatValues;
using testing::FloatNear;
using testing::Pointwise;

TEST(Linear, MultipliesByTheTransposedWeightAndAddsTheBias) {
    Linear layer(3, 2);
    layer.update({{"weight", mx::array({1.0f, 2.0f, 3.0f, -1.0f, 0.0f, 1.0f}, {2, 3})},
                  {"bias", mx::array({0.5f, -0.5f})}});
    // rows [1, 0, 2] and [0, 1, -1], batched as [2, 1, 3]
    const mx::array input({1.0f, 0.0f, 2.0f, 0.0f, 1.0f, -1.0f}, {2, 1, 3});
    const mx::array output = layer(input);
    EXPECT_EQ(output.shape(), (mx::Shape{2, 1, 2}));
    EXPECT_THAT(floatValues(output),
                Pointwise(FloatNear(1e-6f), std::vector<float>{7.5f, 0.5f, -0.5f, -1.5f}));
}

TEST(Linear, FreshWeightsStayWithinOneOverRootOfTheInputWidth) {
    const Linear layer(16, 32);
    const float bound = 1.0f / 4.0f;
    for (const float value : floatValues(layer.weight())) {
        ASSERT_LE(std::abs(value), bound);
    }
    EXPECT_EQ(layer.bias().shape(), (mx::Shape{32}));
}

TEST(LayerNorm, NormalisesTheLastAxisThenScalesAndShifts) {
    LayerNorm norm(4, 1e-5f);
    norm.update(
        {{"weight", mx::array({1.0f, 2.0f, 1.0f, 1.0f})}, {"bias", mx::array({0.0f, 0.0f, 1.0f, 0.0f})}});
    // [1, 2, 3, 4]: mean 2.5, variance 1.25
    const float deviation = std::sqrt(1.25f + 1e-5f);
    const std::vector<float> expected{-1.5f / deviation, 2.0f * -0.5f / deviation, 0.5f / deviation + 1.0f,
                                      1.5f / deviation};
    EXPECT_THAT(floatValues(norm(mx::array({1.0f, 2.0f, 3.0f, 4.0f}, {1, 4}))),
                Pointwise(FloatNear(1e-5f), expected));
}

TEST(Embedding, ReturnsTheRowsOfTheIds) {
    Embedding table(3, 2);
    table.update({{"weight", mx::array({0.0f, 1.0f, 10.0f, 11.0f, 20.0f, 21.0f}, {3, 2})}});
    const mx::array rows = table(mx::array({2, 0, 2}, {1, 3}, mx::int32));
    EXPECT_EQ(rows.shape(), (mx::Shape{1, 3, 2}));
    EXPECT_EQ(floatValues(rows), (std::vector<float>{20.0f, 21.0f, 0.0f, 1.0f, 20.0f, 21.0f}));
}

TEST(Dropout, InTrainingZeroesAboutItsShareAndScalesTheRest) {
    mx::random::seed(11);
    const Dropout dropout(0.25f);
    const std::vector<float> values = floatValues(dropout(mx::ones({10000})));
    int zeros = 0;
    for (const float value : values) {
        if (value == 0.0f) {
            ++zeros;
        } else {
            ASSERT_FLOAT_EQ(value, 1.0f / 0.75f);
        }
    }
    EXPECT_NEAR(zeros, 2500, 200);  // about 9 standard deviations of a binomial(10000, 0.25)
}

TEST(Dropout, RefusesProbabilitiesOutsideZeroToOne) {
    for (const float probability : {-0.1f, 1.0f, 1.5f, NAN}) {
        SCOPED_TRACE(probability);
        EXPECT_THROW(Dropout{probability}, std::invalid_argument);
    }
    EXPECT_NO_THROW(Dropout{0.0f});
}

struct ActivationCase {
    ActivationType type;
    std::vector<float> expected;  // for the inputs -2, -0.5, 0, 3
};

TEST(Activations, ComputeTheirFunctions) {
    const auto sigmoid = [](double x) { return static_cast<float>(1.0 / (1.0 + std::exp(-x))); };
    const auto gelu = [](double x) {
        return static_cast<float>(0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0))));
    };
    const ActivationCase cases[] = {
        {ActivationType::relu, {0.0f, 0.0f, 0.0f, 3.0f}},
        {ActivationType::tanh, {std::tanh(-2.0f), std::tanh(-0.5f), 0.0f, std::tanh(3.0f)}},
        {ActivationType::sigmoid, {sigmoid(-2.0), sigmoid(-0.5), 0.5f, sigmoid(3.0)}},
        {ActivationType::leakyRelu, {-0.02f, -0.005f, 0.0f, 3.0f}},
        // exact GELU: the tanh approximation is off by about 3e-4 at -2
        {ActivationType::gelu, {gelu(-2.0), gelu(-0.5), 0.0f, gelu(3.0)}},
    };
    const mx::array input({-2.0f, -0.5f, 0.0f, 3.0f});
    for (const ActivationCase& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.type)));
        EXPECT_THAT(floatValues((*makeActivation(c.type))(input)), Pointwise(FloatNear(2e-6f), c.expected));
    }
}

TEST(Activations, ReadTheirRawValuesExactly) {
    const std::pair<const char*, std::optional<ActivationType>> cases[] = {
        {"relu", ActivationType::relu},       {"tanh", ActivationType::tanh},
        {"sigmoid", ActivationType::sigmoid}, {"leaky_relu", ActivationType::leakyRelu},
        {"gelu", ActivationType::gelu},       {"ReLU", std::nullopt},
        {"leakyRelu", std::nullopt},          {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(activationTypeFromRawValue(text), expected);
        if (expected) {
            EXPECT_EQ(rawValue(*expected), text);
        }
    }
}

TEST(Sequential, AppliesLayersInOrderAndPassesInputThroughWhenEmpty) {
    const mx::array input({-1.0f, 2.0f});
    const Sequential empty({});
    EXPECT_EQ(floatValues(empty(input)), floatValues(input));

    std::vector<std::unique_ptr<UnaryLayer>> stack;
    stack.push_back(std::make_unique<Linear>(2, 2));
    stack.push_back(std::make_unique<ReLU>());
    Sequential sequence(std::move(stack));
    // weight -I, bias 0: ReLU then keeps only what was negative
    sequence.update({{"layers.0.weight", mx::array({-1.0f, 0.0f, 0.0f, -1.0f}, {2, 2})},
                     {"layers.0.bias", mx::zeros({2})}});
    EXPECT_EQ(floatValues(sequence(input)), (std::vector<float>{1.0f, 0.0f}));
}

TEST(Sequential, RefusesANullLayer) {
    std::vector<std::unique_ptr<UnaryLayer>> stack;
    stack.push_back(std::make_unique<ReLU>());
    stack.push_back(nullptr);
    EXPECT_THROW(Sequential{std::move(stack)}, std::invalid_argument);
}

}  // namespace
