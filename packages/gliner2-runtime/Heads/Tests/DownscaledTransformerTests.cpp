// DownscaledTransformerTests.cpp: the count head's transformer: what its attention may and may not
// mix, and which weight names its loader takes when a checkpoint has the fused or the separate
// attention projections. Its arithmetic at real widths is checked against the float64 reference in
// Model/Tests.
#include <Heads/DownscaledTransformer.h>

#include <Gliner2TestSupport/MlxArrays.h>

#include <mlx/mlx.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace mx = mlx::core;
using gliner2::heads::DownscaledTransformer;
using gliner2::layers::WeightMap;
using orvalen::testing::floatValues;
using orvalen::testing::maxAbsDifference;

constexpr int kInput = 12;
constexpr int kWidth = 8;

DownscaledTransformer smallTransformer() {
    return DownscaledTransformer(kInput, kWidth, 2, 2, 0.1f);
}

TEST(DownscaledTransformer, KeepsTheShapeAndWidensFromTheJoinedVectors) {
    DownscaledTransformer transformer = smallTransformer();
    transformer.train(false);
    EXPECT_EQ(transformer(mx::random::normal({3, 5, kInput})).shape(), (mx::Shape{3, 5, kInput}));
    const auto& exit = dynamic_cast<const gliner2::layers::Linear&>(transformer.outProjector().layer(0));
    EXPECT_EQ(exit.weight().shape(), (mx::Shape{kInput, kWidth + kInput}));
    EXPECT_EQ(transformer.outProjector().size(), 5u);
}

TEST(DownscaledTransformer, GroupsStayApartAndPositionsCarryNoOrder) {
    DownscaledTransformer transformer = smallTransformer();
    transformer.train(false);
    const mx::array input = mx::random::normal({2, 4, kInput});
    const mx::array output = transformer(input);

    // Changing group 0 leaves group 1 as it was.
    const mx::array changed =
        mx::concatenate({mx::random::normal({1, 4, kInput}), mx::slice(input, {1, 0, 0}, {2, 4, kInput})}, 0);
    EXPECT_LT(maxAbsDifference(mx::slice(transformer(changed), {1, 0, 0}, {2, 4, kInput}),
                               mx::slice(output, {1, 0, 0}, {2, 4, kInput})),
              1e-5);

    // Permuting the positions permutes the output the same way.
    const mx::array order = mx::array({2, 0, 3, 1}, mx::int32);
    EXPECT_LT(maxAbsDifference(transformer(mx::take(input, order, 1)), mx::take(output, order, 1)), 1e-5);
}

TEST(DownscaledTransformer, WithOnePositionQueriesAndKeysDoNotMatter) {
    DownscaledTransformer transformer = smallTransformer();
    transformer.train(false);
    const mx::array input = mx::random::normal({3, 1, kInput});
    const std::vector<float> before = floatValues(transformer(input));
    transformer.update(
        {{"transformerLayers.0.selfAttn.queryProj.weight", mx::random::normal({kWidth, kWidth})},
         {"transformerLayers.1.selfAttn.keyProj.weight", mx::random::normal({kWidth, kWidth})}});
    EXPECT_LT(maxAbsDifference(transformer(input), mx::array(before.begin(), {3, 1, kInput})), 1e-5);
}

// The attention projections of layer 0 as arrays filled with one value each.
struct AttentionCase {
    const char* name;
    WeightMap weights;
    // Expected fill of the query and key projections' weights and biases; NaN: left as they were.
    float queryWeight;
    float queryBias;
    float keyWeight;
};

TEST(DownscaledTransformer, LoadsFusedProjectionsFirstThenSeparateOnes) {
    const std::string layer = "t.transformerLayers.0.self_attn.";
    const mx::array fusedWeight =
        mx::concatenate({mx::full({kWidth, kWidth}, 1.0f), mx::full({kWidth, kWidth}, 2.0f),
                         mx::full({kWidth, kWidth}, 3.0f)},
                        0);
    const mx::array fusedBias =
        mx::concatenate({mx::full({kWidth}, 4.0f), mx::full({kWidth}, 5.0f), mx::full({kWidth}, 6.0f)}, 0);
    const WeightMap separate{{layer + "q_proj.weight", mx::full({kWidth, kWidth}, 7.0f)},
                             {layer + "k_proj.weight", mx::full({kWidth, kWidth}, 8.0f)},
                             {layer + "v_proj.weight", mx::full({kWidth, kWidth}, 9.0f)},
                             {layer + "q_proj.bias", mx::full({kWidth}, 10.0f)}};
    WeightMap both = separate;
    both.insert_or_assign(layer + "in_proj_weight", fusedWeight);
    both.insert_or_assign(layer + "in_proj_bias", fusedBias);
    WeightMap fusedWithoutBias = separate;
    fusedWithoutBias.insert_or_assign(layer + "in_proj_weight", fusedWeight);
    const float kept = NAN;
    const AttentionCase cases[] = {
        {"fused pair: split by rows into query, key, value",
         {{layer + "in_proj_weight", fusedWeight}, {layer + "in_proj_bias", fusedBias}},
         1,
         4,
         2},
        {"fused and separate: the fused ones win", both, 1, 4, 2},
        {"fused weight without its bias: the separate ones", fusedWithoutBias, 7, 10, 8},
        {"separate without their key bias: that bias kept", separate, 7, 10, 8},
        {"neither: all kept", {{layer + "q_proj.weight", mx::zeros({kWidth, kWidth})}}, kept, kept, kept},
    };
    for (const AttentionCase& c : cases) {
        SCOPED_TRACE(c.name);
        DownscaledTransformer transformer = smallTransformer();
        auto& attention = transformer.transformerLayer(0).selfAttn;
        const std::vector<float> queryWeight = floatValues(attention.queryProj.weight());
        const std::vector<float> queryBias = floatValues(attention.queryProj.bias());
        const std::vector<float> keyWeight = floatValues(attention.keyProj.weight());
        const std::vector<float> keyBias = floatValues(attention.keyProj.bias());
        transformer.loadWeights(c.weights, "t");
        const auto expect = [](const mx::array& actual, float fill, const std::vector<float>& old) {
            EXPECT_EQ(floatValues(actual), std::isnan(fill) ? old : std::vector<float>(old.size(), fill));
        };
        expect(attention.queryProj.weight(), c.queryWeight, queryWeight);
        expect(attention.queryProj.bias(), c.queryBias, queryBias);
        expect(attention.keyProj.weight(), c.keyWeight, keyWeight);
        if (std::string(c.name).starts_with("separate")) {
            EXPECT_EQ(floatValues(attention.keyProj.bias()), keyBias);
        }
    }
}

TEST(DownscaledTransformer, TakesLayersOnlyAsWholePairsAndTheOutputBiasOptionally) {
    DownscaledTransformer transformer = smallTransformer();
    auto& layer = transformer.transformerLayer(1);
    const std::vector<float> linear1Weight = floatValues(layer.linear1.weight());
    const std::vector<float> outBias = floatValues(layer.selfAttn.outProj.bias());
    transformer.loadWeights(
        {{"t.inProjector.weight", mx::full({kWidth, kInput}, 1.0f)},
         {"t.transformerLayers.1.linear1.weight", mx::full({2 * kWidth, kWidth}, 1.0f)},
         {"t.transformerLayers.1.self_attn.out_proj.weight", mx::full({kWidth, kWidth}, 2.0f)},
         {"t.transformerLayers.1.norm2.weight", mx::full({kWidth}, 3.0f)},
         {"t.transformerLayers.1.norm2.bias", mx::full({kWidth}, 4.0f)},
         {"t.outProjector.4.weight", mx::full({kInput, kInput}, 5.0f)},
         {"t.outProjector.4.bias", mx::full({kInput}, 6.0f)}},
        "t");
    EXPECT_NE(floatValues(transformer.inProjector.weight()), std::vector<float>(kWidth * kInput, 1.0f));
    EXPECT_EQ(floatValues(layer.linear1.weight()), linear1Weight);
    EXPECT_EQ(floatValues(layer.selfAttn.outProj.weight()), std::vector<float>(kWidth * kWidth, 2.0f));
    EXPECT_EQ(floatValues(layer.selfAttn.outProj.bias()), outBias);
    EXPECT_EQ(floatValues(layer.norm2.bias()), std::vector<float>(kWidth, 4.0f));
    const auto& exit = dynamic_cast<const gliner2::layers::Linear&>(transformer.outProjector().layer(4));
    EXPECT_EQ(floatValues(exit.bias()), std::vector<float>(kInput, 6.0f));
}

}  // namespace
