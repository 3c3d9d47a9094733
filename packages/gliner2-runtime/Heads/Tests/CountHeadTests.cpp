// CountHeadTests.cpp: the GRU in the training framework's layout (gate order, where the reset gate
// acts, which weight names it reads), the count heads' shapes for every kind of count, and the earlier
// CountLSTM against the float64 reference. CountLSTMv2's arithmetic at real widths is checked against
// the reference in Model/Tests.
#include <Heads/CountLSTM.h>
#include <Heads/CountLSTMv2.h>
#include <Heads/GRU.h>
#include <Layers/WeightFile.h>

#include <Gliner2TestSupport/Gliner2Reference.h>
#include <Gliner2TestSupport/MlxArrays.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <mlx/mlx.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace mx = mlx::core;
using gliner2::heads::CountLSTM;
using gliner2::heads::CountLSTMv2;
using gliner2::heads::GRU;
using gliner2::heads::MissingGRUWeights;
using gliner2::layers::WeightMap;
using orvalen::testing::floatValues;
using orvalen::testing::maxAbsDifference;

// A GRU of width 1; each array lists the reset, update and candidate rows in that order.
GRU scalarGru(std::vector<float> inputWeights, std::vector<float> hiddenWeights,
              std::vector<float> inputBiases, std::vector<float> hiddenBiases) {
    return GRU(mx::array(inputWeights.begin(), {3, 1}), mx::array(hiddenWeights.begin(), {3, 1}),
               mx::array(inputBiases.begin(), {3}), mx::array(hiddenBiases.begin(), {3}));
}

float oneStep(const GRU& gru, float input, float state) {
    const auto [outputs, last] = gru(mx::array({input}, {1, 1, 1}), mx::array({state}, {1, 1, 1}));
    EXPECT_EQ(floatValues(outputs), floatValues(last));
    return floatValues(last).front();
}

TEST(GRU, FollowsTheTrainingFrameworksGateFormulas) {
    struct StepCase {
        const char* name;
        GRU gru;
        float input;
        float state;
        float expected;
    };
    // With every reset parameter 0 the reset gate is σ(0) = ½; an update bias of −100 makes z = 0,
    // so the new state is the candidate n = tanh(b_in + ½ · b_hn): the reset gate multiplies the
    // hidden-side term with its bias (tanh(1)), not before the bias is added (tanh(2)).
    const StepCase cases[] = {
        {"z = 0: the candidate, reset applied to W_hn·h + b_hn",
         scalarGru({0, 0, 0}, {0, 0, 0}, {0, -100, 0}, {0, 0, 2}), 0.0f, 1.0f, std::tanh(1.0f)},
        {"z = 1: the state stays", scalarGru({0, 0, 0.9f}, {0, 0, -0.6f}, {0, 100, 0.2f}, {0, 0, -0.25f}),
         0.5f, 0.7f, 0.7f},
        {"gates in the order reset, update, candidate: r = 0 drops the hidden side",
         scalarGru({0, 0, 1}, {0, 0, 5}, {-100, -100, 0}, {0, 0, 0}), 0.5f, 0.8f, std::tanh(0.5f)},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(oneStep(c.gru, c.input, c.state), c.expected, 1e-6);
    }
}

TEST(GRU, RunsEveryStepFromZerosOrTheGivenStateAndNoneForAnEmptySequence) {
    const GRU gru(4, 3);
    const mx::array inputs = mx::random::normal({5, 2, 4});
    const auto [outputs, last] = gru(inputs);
    EXPECT_EQ(outputs.shape(), (mx::Shape{5, 2, 3}));
    EXPECT_EQ(last.shape(), (mx::Shape{1, 2, 3}));
    EXPECT_EQ(floatValues(last), floatValues(mx::slice(outputs, {4, 0, 0}, {5, 2, 3})));
    // Two steps at once equal one step, then another from its state.
    const auto [firstStep, afterFirst] = gru(mx::slice(inputs, {0, 0, 0}, {1, 2, 4}));
    const auto [secondStep, afterSecond] = gru(mx::slice(inputs, {1, 0, 0}, {2, 2, 4}), afterFirst);
    EXPECT_LT(maxAbsDifference(secondStep, mx::slice(outputs, {1, 0, 0}, {2, 2, 3})), 1e-6);

    const mx::array initial = mx::random::normal({1, 2, 3});
    const auto [none, unchanged] = gru(mx::zeros({0, 2, 4}), initial);
    EXPECT_EQ(none.shape(), (mx::Shape{0, 2, 3}));
    EXPECT_EQ(floatValues(unchanged), floatValues(initial));
}

TEST(GRU, ReadsCamelCaseNamesFirstThenTheCheckpointsNames) {
    const mx::array camel = mx::full({6, 2}, 1.0f);
    const mx::array checkpoint = mx::full({6, 2}, 2.0f);
    GRU gru(2, 2);
    const std::vector<float> biasHH = floatValues(gru.biasHH());
    gru.loadWeights({{"g.weightIH", camel},
                     {"g.weight_ih_l0", checkpoint},
                     {"g.weight_hh_l0", checkpoint},
                     {"g.bias_ih_l0", mx::full({6}, 3.0f)}},
                    "g");
    EXPECT_EQ(floatValues(gru.weightIH()), floatValues(camel));
    EXPECT_EQ(floatValues(gru.weightHH()), floatValues(checkpoint));
    EXPECT_EQ(floatValues(gru.biasIH()), std::vector<float>(6, 3.0f));
    EXPECT_EQ(floatValues(gru.biasHH()), biasHH);  // under neither name: kept
}

TEST(GRU, FromWeightsNeedsAllFourArrays) {
    const WeightMap complete{{"countEmbed.gru.weight_ih_l0", mx::ones({9, 5})},
                             {"countEmbed.gru.weightHH", mx::ones({9, 3})},
                             {"countEmbed.gru.biasIH", mx::ones({9})},
                             {"countEmbed.gru.bias_hh_l0", mx::ones({9})}};
    const auto gru = GRU::fromWeights(complete, "countEmbed.gru");
    EXPECT_EQ(gru->inputSize(), 5);
    EXPECT_EQ(gru->hiddenSize(), 3);

    WeightMap incomplete = complete;
    incomplete.erase("countEmbed.gru.biasIH");
    try {
        GRU::fromWeights(incomplete, "countEmbed.gru");
        ADD_FAILURE() << "built a GRU without biasIH";
    } catch (const MissingGRUWeights& error) {
        EXPECT_STREQ(error.what(),
                     "Missing GRU weights with prefix: countEmbed.gru. Tried keys: countEmbed.gru.weightIH, "
                     "countEmbed.gru.weight_ih_l0");
    }
}

TEST(CountLSTMv2, GivesOneRowPerInstanceUpToTwentyAndNoneForNoCount) {
    CountLSTMv2 head(16, 20);
    head.train(false);
    const mx::array fields = mx::random::normal({3, 16});
    struct CountCase {
        int count;
        int rows;
    };
    for (const CountCase c :
         {CountCase{1, 1}, CountCase{3, 3}, CountCase{25, 20}, CountCase{0, 0}, CountCase{-3, 0}}) {
        SCOPED_TRACE(c.count);
        const mx::array result = head(fields, c.count);
        EXPECT_EQ(result.shape(), (mx::Shape{c.rows, 3, 16}));
        EXPECT_EQ(result.dtype(), mx::float32);
    }
    EXPECT_EQ(head(mx::random::normal({1, 16}), 2).shape(), (mx::Shape{2, 1, 16}));
    // The rows differ only by their instance number: a larger count adds rows, it changes none.
    EXPECT_LT(maxAbsDifference(head(fields, 2), mx::slice(head(fields, 3), {0, 0, 0}, {2, 3, 16})), 1e-6);
}

TEST(CountLSTMv2, LoadsEmbeddingGruAndTransformerUnderItsPrefix) {
    CountLSTMv2 head(8, 20);
    const mx::array table = mx::full({20, 8}, 0.5f);
    const mx::array gate = mx::full({24, 8}, 0.25f);
    head.loadWeights({{"countEmbed.posEmbedding.weight", table},
                      {"countEmbed.gru.weight_hh_l0", gate},
                      {"countEmbed.transformer.inProjector.weight", mx::full({128, 8}, 2.0f)},
                      {"countEmbed.transformer.inProjector.bias", mx::full({128}, 3.0f)}},
                     "countEmbed");
    EXPECT_EQ(floatValues(head.posEmbedding.weight()), floatValues(table));
    EXPECT_EQ(floatValues(head.gru.weightHH()), floatValues(gate));
    EXPECT_EQ(floatValues(head.transformer.inProjector.bias()), std::vector<float>(128, 3.0f));
}

TEST(CountLSTM, MatchesTheReference) {
    const orvalen::testing::TemporaryHome home;
    const auto file = home.path() / "count-lstm.safetensors";
    orvalen::testing::runGliner2Reference({"count-lstm", file.string(), "--hidden-size", "16"});
    const WeightMap reference = gliner2::layers::loadSafetensors(file);
    CountLSTM head(16, 20);
    head.loadWeights(reference, "countLSTM");
    head.train(false);
    for (const int count : {1, 3, 25}) {
        SCOPED_TRACE(count);
        const mx::array expected = reference.at("out." + std::to_string(count));
        EXPECT_LT(maxAbsDifference(head(reference.at("fields"), count), expected), 1e-5);
    }
    EXPECT_EQ(head(reference.at("fields"), 0).shape(), (mx::Shape{0, 3, 16}));
}

}  // namespace
