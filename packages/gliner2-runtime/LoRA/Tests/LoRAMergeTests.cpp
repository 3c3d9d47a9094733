// LoRAMergeTests.cpp: which factor pairs the merge takes and what it makes of them: W + (B·A)·α/r for
// complete pairs with a base weight, nothing for lone factors, pairs without a weight or other
// names, and a refusal (before the merge) for factors whose product does not fit their weight.
#include <LoRA/LoRAMerge.h>

#include <LoRA/LoRAError.h>

#include <Gliner2TestSupport/MlxArrays.h>

#include <mlx/mlx.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace mx = mlx::core;
using gliner2::layers::WeightMap;
using gliner2::lora::checkLoRAWeights;
using gliner2::lora::LoRAAdapterConfig;
using gliner2::lora::LoRAError;
using gliner2::lora::mergeLoRAWeights;
using orvalen::testing::floatValues;

LoRAAdapterConfig rankTwo(float alpha) {
    LoRAAdapterConfig config;
    config.loraR = 2;
    config.loraAlpha = alpha;
    return config;
}

// W [2, 3], A [2, 3], B [2, 2]: B·A = [[1, 2, 3], [3, 6, 9]] (B's rows are [1, 0] and [1, 2], A's
// rows [1, 2, 3] and [1, 2, 3]).
const mx::array kWeight = mx::array({1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {2, 3});
const mx::array kFactorA = mx::array({1.0f, 2.0f, 3.0f, 1.0f, 2.0f, 3.0f}, {2, 3});
const mx::array kFactorB = mx::array({1.0f, 0.0f, 1.0f, 2.0f}, {2, 2});

TEST(LoRAMerge, AddsTheScaledProductOfCompletePairsOnly) {
    struct MergeCase {
        const char* name;
        WeightMap adapter;
        int merged;
        std::vector<float> weight;
    };
    const std::vector<float> untouched(6, 1.0f);
    const MergeCase cases[] = {
        {"a complete pair, α/r = 2",
         {{"m.lora_A", kFactorA}, {"m.lora_B", kFactorB}},
         1,
         {3, 5, 7, 7, 13, 19}},
        {"only A", {{"m.lora_A", kFactorA}}, 0, untouched},
        {"a pair named after no base weight",
         {{"other.lora_A", kFactorA}, {"other.lora_B", kFactorB}},
         0,
         untouched},
        {"suffixes compare exactly", {{"m.lora_a", kFactorA}, {"m.lora_B", kFactorB}}, 0, untouched},
        {"a bias-like extra is ignored",
         {{"m.lora_A", kFactorA}, {"m.lora_B", kFactorB}, {"m.lora_bias", mx::ones({2})}},
         1,
         {3, 5, 7, 7, 13, 19}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        WeightMap base{{"m.weight", kWeight}, {"m.bias", mx::zeros({2})}};
        EXPECT_EQ(mergeLoRAWeights(base, c.adapter, rankTwo(4.0f)), c.merged);
        EXPECT_EQ(floatValues(base.at("m.weight")), c.weight);
        EXPECT_EQ(floatValues(base.at("m.bias")), std::vector<float>(2, 0.0f));
        EXPECT_EQ(base.size(), 2u);
    }
}

TEST(LoRAMerge, RefusesFactorsWhoseProductMissesTheWeightsShape) {
    struct FitCase {
        const char* name;
        mx::array a;
        mx::array b;
        const char* message;
    };
    const FitCase cases[] = {
        {"B·A one row short", kFactorA, mx::ones({1, 2}),
         "m: lora_B [1, 2] · lora_A [2, 3] does not fit m.weight [2, 3]"},
        {"inner ranks differ", kFactorA, mx::ones({2, 3}),
         "m: lora_B [2, 3] · lora_A [2, 3] does not fit m.weight [2, 3]"},
        {"a factor that is not a matrix", mx::ones({6}), kFactorB,
         "m: lora_B [2, 2] · lora_A [6] does not fit m.weight [2, 3]"},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        WeightMap base{{"m.weight", kWeight}};
        const WeightMap adapter{{"m.lora_A", c.a}, {"m.lora_B", c.b}};
        try {
            checkLoRAWeights(base, adapter);
            ADD_FAILURE() << "accepted";
        } catch (const LoRAError& error) {
            EXPECT_EQ(error.kind(), LoRAError::Kind::invalidAdapter);
            EXPECT_STREQ(error.what(), c.message);
        }
        // The merge on its own never makes an unusable weight either: it leaves such a pair out.
        EXPECT_EQ(mergeLoRAWeights(base, adapter, rankTwo(2.0f)), 0);
        EXPECT_EQ(floatValues(base.at("m.weight")), floatValues(kWeight));
    }
    // Pairs without a base weight, and lone factors, are not the check's business.
    EXPECT_NO_THROW(checkLoRAWeights({{"m.weight", kWeight}},
                                     {{"x.lora_A", mx::ones({5})}, {"x.lora_B", mx::ones({7})}}));
}

}  // namespace
