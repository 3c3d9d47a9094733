// ModuleUpdatesTests.cpp: the weight updaters every loader ends in: which names they read, what they
// replace, and the exact lines the linear updater prints on standard output for a debug key.
#include <Layers/ModuleUpdates.h>

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <Gliner2TestSupport/MlxArrays.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace gliner2::layers;
using orvalen::testing::CapturedStandardOutput;
using orvalen::testing::floatValues;

const std::string kWeightWarning =
    "⚠️ WARNING: weight is nil for 'x.0', keeping random initialization!\n";
const std::string kBiasWarning = "⚠️ WARNING: bias is nil for 'x.0', keeping random initialization!\n";
const std::string kNothingLoaded = "❌ ERROR: No weights loaded for 'x.0'!\n";

struct LinearUpdateCase {
    const char* name;
    bool withBias;
    bool giveWeight;
    bool giveBias;
    std::optional<std::string> debugKey;
    std::string printed;
};

TEST(ModuleUpdates, LinearUpdaterReplacesWhatItGetsAndReportsWhatItMisses) {
    const LinearUpdateCase cases[] = {
        {"both arrays, debug key: silent", true, true, true, "x.0", ""},
        {"weight only", true, true, false, "x.0", kBiasWarning},
        {"bias only", true, false, true, "x.0", kWeightWarning},
        {"neither: three lines in order", true, false, false, "x.0",
         kWeightWarning + kBiasWarning + kNothingLoaded},
        {"no bias in the layer: no bias warning", false, false, false, "x.0",
         kWeightWarning + kNothingLoaded},
        {"no bias in the layer, weight given", false, true, false, "x.0", ""},
        {"neither, no debug key: silent", true, false, false, std::nullopt, ""},
        {"weight only, no debug key: silent", true, true, false, std::nullopt, ""},
    };
    const mx::array newWeight = mx::full({2, 3}, 7.0f);
    const mx::array newBias = mx::full({2}, -7.0f);
    for (const LinearUpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Linear layer(3, 2, c.withBias);
        const std::vector<float> oldWeight = floatValues(layer.weight());
        const std::vector<float> oldBias = c.withBias ? floatValues(layer.bias()) : std::vector<float>{};
        std::string printed;
        {
            CapturedStandardOutput output;
            updateLinearWeights(layer, c.giveWeight ? std::optional(newWeight) : std::nullopt,
                                c.giveBias ? std::optional(newBias) : std::nullopt, c.debugKey);
            printed = output.text();
        }
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(floatValues(layer.weight()), c.giveWeight ? floatValues(newWeight) : oldWeight);
        if (c.withBias) {
            EXPECT_EQ(floatValues(layer.bias()), c.giveBias ? floatValues(newBias) : oldBias);
        }
    }
}

TEST(ModuleUpdates, DictionaryLoadersReadPrefixDotWeightAndBias) {
    const WeightMap weights{{"encoder.embeddings.LayerNorm.weight", mx::full({4}, 2.0f)},
                            {"encoder.embeddings.LayerNorm.bias", mx::full({4}, 3.0f)},
                            {"weight", mx::full({4}, 4.0f)},
                            {"bias", mx::full({4}, 5.0f)},
                            {"dense.weight", mx::full({2, 4}, 6.0f)}};
    LayerNorm prefixed(4);
    loadLayerNormFromDict(prefixed, weights, "encoder.embeddings.LayerNorm");
    EXPECT_EQ(floatValues(prefixed.weight()), std::vector<float>(4, 2.0f));
    EXPECT_EQ(floatValues(prefixed.bias()), std::vector<float>(4, 3.0f));

    LayerNorm unprefixed(4);
    loadLayerNormFromDict(unprefixed, weights, "");
    EXPECT_EQ(floatValues(unprefixed.weight()), std::vector<float>(4, 4.0f));
    EXPECT_EQ(floatValues(unprefixed.bias()), std::vector<float>(4, 5.0f));

    // Only the weight is in the dictionary: the bias keeps its value, and nothing is printed.
    Linear dense(4, 2);
    const std::vector<float> oldBias = floatValues(dense.bias());
    CapturedStandardOutput output;
    loadLinearFromDict(dense, weights, "dense");
    EXPECT_EQ(floatValues(dense.weight()), std::vector<float>(8, 6.0f));
    EXPECT_EQ(floatValues(dense.bias()), oldBias);
    EXPECT_EQ(output.text(), "");
}

TEST(ModuleUpdates, EmbeddingLoaderReplacesTheTableOnlyWhenPresent) {
    Embedding table(3, 2);
    const std::vector<float> before = floatValues(table.weight());
    loadEmbeddingFromDict(table, {{"other.weight", mx::zeros({3, 2})}}, "word_embeddings");
    EXPECT_EQ(floatValues(table.weight()), before);
    loadEmbeddingFromDict(table, {{"word_embeddings.weight", mx::ones({5, 2})}}, "word_embeddings");
    EXPECT_EQ(table.weight().shape(), (mx::Shape{5, 2}));  // replaced as it is, shape not checked
}

}  // namespace
