// EncoderTests.cpp: the DeBERTa encoder's configuration, module tree, weight names, masks and input
// checks, on small encoders. Numerical parity with the float64 reference is EncoderParityTests.cpp.
#include <Encoder/DeBERTaEncoder.h>
#include <Encoder/EncoderError.h>

#include <Gliner2TestSupport/MlxArrays.h>

#include <mlx/mlx.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace gliner2::encoder;
using gliner2::layers::WeightMap;
using orvalen::testing::floatValues;
using orvalen::testing::maxAbsDifference;

// 2 layers of width 24 (12 heads of 2), small enough to build in milliseconds.
DeBERTaConfig smallConfig() {
    DeBERTaConfig config;
    config.vocabSize = 40;
    config.hiddenSize = 24;
    config.numHiddenLayers = 2;
    config.intermediateSize = 32;
    return config;
}

mx::array ids(std::vector<int> values, int batch) {
    const int length = static_cast<int>(values.size()) / batch;
    return mx::array(values.begin(), {batch, length}, mx::int32);
}

TEST(DeBERTaConfig, BasePresetMatchesTheCheckpoint) {
    const DeBERTaConfig base = DeBERTaConfig::gliner2Base();
    EXPECT_EQ(base.vocabSize, 128011);
    EXPECT_EQ(base.hiddenSize, 768);
    EXPECT_EQ(base.numHiddenLayers, 12);
    EXPECT_EQ(base.numAttentionHeads, 12);
    EXPECT_EQ(base.intermediateSize, 3072);
    EXPECT_EQ(base.positionBuckets, 256);
    EXPECT_EQ(base.maxPositionEmbeddings, 512);
    EXPECT_FLOAT_EQ(base.hiddenDropoutProb, 0.1f);
    EXPECT_FLOAT_EQ(base.attentionDropoutProb, 0.1f);
    EXPECT_FLOAT_EQ(base.layerNormEps, 1e-7f);
    EXPECT_EQ(base.posAttType, (std::set<std::string>{"c2p", "p2c"}));
    EXPECT_NO_THROW(base.validate());
}

TEST(DeBERTaConfig, ReadsEachDictionaryKeyOnItsOwn) {
    EXPECT_EQ(DeBERTaConfig::fromConfigDict(nlohmann::json::object()), DeBERTaConfig::gliner2Base());
    const auto config = DeBERTaConfig::fromConfigDict(nlohmann::json::parse(R"({
        "vocab_size": 100, "hidden_size": "48", "num_hidden_layers": 3, "num_attention_heads": 4.0,
        "intermediate_size": 64, "position_buckets": 32, "max_position_embeddings": 64,
        "hidden_dropout_prob": 0, "attention_probs_dropout_prob": "0.3", "layer_norm_eps": 1e-5,
        "pos_att_type": ["c2p"]})"));
    DeBERTaConfig expected = DeBERTaConfig::gliner2Base();
    expected.vocabSize = 100;      // hidden_size as text keeps 768
    expected.numHiddenLayers = 3;  // 4.0 is not an integer: 12 heads kept
    expected.intermediateSize = 64;
    expected.positionBuckets = 32;
    expected.maxPositionEmbeddings = 64;
    expected.hiddenDropoutProb = 0.0f;  // an integer is a number too; "0.3" is not
    expected.layerNormEps = 1e-5f;
    expected.posAttType = {"c2p"};
    EXPECT_EQ(config, expected);
    const auto mixedList =
        DeBERTaConfig::fromConfigDict(nlohmann::json::parse(R"({"pos_att_type": ["c2p", 1]})"));
    EXPECT_EQ(mixedList.posAttType, (std::set<std::string>{"c2p", "p2c"}));
}

TEST(DeBERTaConfig, RefusesWhatTheEncoderCannotBeBuiltWith) {
    const std::pair<const char*, void (*)(DeBERTaConfig&)> cases[] = {
        {"no heads", [](DeBERTaConfig& c) { c.numAttentionHeads = 0; }},
        {"heads that do not divide the width", [](DeBERTaConfig& c) { c.numAttentionHeads = 7; }},
        {"one bucket", [](DeBERTaConfig& c) { c.positionBuckets = 1; }},
        {"positions that make the bucket scale log(1)",
         [](DeBERTaConfig& c) { c.maxPositionEmbeddings = 129; }},
        {"no vocabulary", [](DeBERTaConfig& c) { c.vocabSize = 0; }},
        {"a vocabulary of gigabytes", [](DeBERTaConfig& c) { c.vocabSize = std::int64_t{1} << 40; }},
        {"negative layer count", [](DeBERTaConfig& c) { c.numHiddenLayers = -1; }},
        {"no feed-forward width", [](DeBERTaConfig& c) { c.intermediateSize = 0; }},
        {"dropout 1", [](DeBERTaConfig& c) { c.attentionDropoutProb = 1.0f; }},
        {"negative epsilon", [](DeBERTaConfig& c) { c.layerNormEps = -1e-7f; }},
        {"epsilon not a number", [](DeBERTaConfig& c) { c.layerNormEps = NAN; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        DeBERTaConfig config = DeBERTaConfig::gliner2Base();
        change(config);
        EXPECT_THROW(config.validate(), EncoderError);
        EXPECT_THROW(DeBERTaEncoder{config}, EncoderError);
    }
    EXPECT_THROW(DeBERTaEncoder::fromConfigDict(nlohmann::json::parse(R"({"hidden_size": 100})")),
                 EncoderError);
}

TEST(DisentangledSelfAttention, ScalesByTheTermsItUses) {
    const std::tuple<std::set<std::string>, int, float> cases[] = {
        {{"c2p", "p2c"}, 64, std::sqrt(192.0f)},
        {{"c2p"}, 64, std::sqrt(128.0f)},
        {{"p2c"}, 64, std::sqrt(128.0f)},
        {{}, 64, 8.0f},
    };
    for (const auto& [terms, headDim, scale] : cases) {
        const DisentangledSelfAttention attention(768, 12, 256, 512, 0.1f, terms);
        EXPECT_EQ(attention.headDim(), headDim);
        EXPECT_FLOAT_EQ(attention.scaleFactor(), scale);
    }
}

TEST(DisentangledSelfAttention, WithoutRelativeTermsIsPlainScaledAttention) {
    mx::random::seed(3);
    DisentangledSelfAttention attention(8, 2, 256, 512, 0.0f, {});
    const mx::array hidden = mx::random::normal({1, 5, 8});
    const mx::array table = mx::random::normal({512, 8});
    const auto index = makeRelativeAttentionIndex(5, 256, 512, 512);
    const auto heads = [](const mx::array& x) {
        return mx::transpose(mx::reshape(x, {1, 5, 2, 4}), {0, 2, 1, 3});
    };
    const mx::array q = heads(attention.queryProj(hidden));
    const mx::array k = heads(attention.keyProj(hidden));
    const mx::array v = heads(attention.valueProj(hidden));
    const mx::array expected = mx::reshape(
        mx::transpose(
            mx::matmul(mx::softmax(mx::divide(mx::matmul(q, mx::swapaxes(k, -1, -2)), mx::array(2.0f)), -1),
                       v),
            {0, 2, 1, 3}),
        {1, 5, 8});
    EXPECT_LT(maxAbsDifference(attention(hidden, table, index, std::nullopt), expected), 1e-5);
}

TEST(DeBERTaEncoder, NamesItsParametersAfterItsFields) {
    const DeBERTaEncoder encoder(smallConfig());
    const auto parameters = encoder.parameters();
    EXPECT_EQ(parameters.size(), 3u + 2u * 16u + 3u);  // embeddings, two layers of 16, table and its norm
    for (const char* name :
         {"embeddings.wordEmbeddings.weight", "embeddings.layerNorm.bias",
          "layers.1.attention.queryProj.weight", "layers.0.attention.valueProj.bias",
          "layers.1.attentionOutputDense.weight", "layers.0.attentionLayerNorm.weight",
          "layers.1.intermediateDense.bias", "layers.0.outputDense.weight", "layers.1.outputLayerNorm.bias",
          "relEmbeddings", "relEmbeddingsLayerNorm.weight"}) {
        EXPECT_TRUE(parameters.contains(name)) << name;
    }
    EXPECT_EQ(parameters.at("relEmbeddings").shape(), (mx::Shape{512, 24}));
    EXPECT_EQ(parameters.at("layers.0.intermediateDense.weight").shape(), (mx::Shape{32, 24}));
}

// Every tensor the checkpoint gives the small encoder, each filled with its own position in this list.
WeightMap checkpointTensors(const std::vector<std::pair<std::string, mx::Shape>>& names) {
    WeightMap weights;
    float marker = 1.0f;
    for (const auto& [name, shape] : names) {
        weights.insert_or_assign(name, mx::full(shape, marker));
        marker += 1.0f;
    }
    return weights;
}

std::vector<std::pair<std::string, mx::Shape>> smallCheckpointNames() {
    std::vector<std::pair<std::string, mx::Shape>> names{
        {"encoder.embeddings.word_embeddings.weight", {40, 24}},
        {"encoder.embeddings.LayerNorm.weight", {24}},
        {"encoder.embeddings.LayerNorm.bias", {24}},
        {"encoder.encoder.rel_embeddings.weight", {300, 24}},
        {"encoder.encoder.LayerNorm.weight", {24}},
        {"encoder.encoder.LayerNorm.bias", {24}},
    };
    for (const std::string layer : {"encoder.encoder.layer.0.", "encoder.encoder.layer.1."}) {
        for (const std::string dense : {"attention.self.query_proj", "attention.self.key_proj",
                                        "attention.self.value_proj", "attention.output.dense"}) {
            names.push_back({layer + dense + ".weight", {24, 24}});
            names.push_back({layer + dense + ".bias", {24}});
        }
        names.push_back({layer + "intermediate.dense.weight", {32, 24}});
        names.push_back({layer + "intermediate.dense.bias", {32}});
        names.push_back({layer + "output.dense.weight", {24, 32}});
        names.push_back({layer + "output.dense.bias", {24}});
        for (const std::string norm : {"attention.output.LayerNorm", "output.LayerNorm"}) {
            names.push_back({layer + norm + ".weight", {24}});
            names.push_back({layer + norm + ".bias", {24}});
        }
    }
    return names;
}

TEST(DeBERTaEncoder, LoadsEveryCheckpointTensorIntoItsParameter) {
    const auto names = smallCheckpointNames();
    const WeightMap weights = checkpointTensors(names);
    DeBERTaEncoder encoder(smallConfig());
    encoder.loadGLiNER2Weights(weights);
    const auto parameters = encoder.parameters();
    const std::pair<const char*, const char*> placements[] = {
        {"encoder.embeddings.word_embeddings.weight", "embeddings.wordEmbeddings.weight"},
        {"encoder.embeddings.LayerNorm.bias", "embeddings.layerNorm.bias"},
        {"encoder.encoder.rel_embeddings.weight", "relEmbeddings"},
        {"encoder.encoder.LayerNorm.weight", "relEmbeddingsLayerNorm.weight"},
        {"encoder.encoder.layer.0.attention.self.query_proj.weight", "layers.0.attention.queryProj.weight"},
        {"encoder.encoder.layer.1.attention.self.key_proj.bias", "layers.1.attention.keyProj.bias"},
        {"encoder.encoder.layer.1.attention.self.value_proj.weight", "layers.1.attention.valueProj.weight"},
        {"encoder.encoder.layer.0.attention.output.dense.bias", "layers.0.attentionOutputDense.bias"},
        {"encoder.encoder.layer.1.attention.output.LayerNorm.weight", "layers.1.attentionLayerNorm.weight"},
        {"encoder.encoder.layer.0.intermediate.dense.weight", "layers.0.intermediateDense.weight"},
        {"encoder.encoder.layer.1.output.dense.bias", "layers.1.outputDense.bias"},
        {"encoder.encoder.layer.0.output.LayerNorm.bias", "layers.0.outputLayerNorm.bias"},
    };
    for (const auto& [tensor, parameter] : placements) {
        SCOPED_TRACE(tensor);
        EXPECT_EQ(floatValues(parameters.at(parameter)), floatValues(weights.at(tensor)));
    }
    // Every parameter received one tensor, no two the same.
    std::set<float> markers;
    for (const auto& [name, value] : parameters) {
        markers.insert(floatValues(value).front());
    }
    EXPECT_EQ(markers.size(), names.size());
    EXPECT_EQ(parameters.size(), names.size());
}

TEST(DeBERTaEncoder, LeavesParametersWhoseTensorsAreMissing) {
    DeBERTaEncoder encoder(smallConfig());
    const auto before = encoder.parameters();
    encoder.loadWeights({{"encoder.encoder.layer.0.attention.self.query_proj.weight", mx::zeros({24, 24})},
                         {"encoder.unrelated", mx::zeros({1})}},
                        "encoder");
    const auto after = encoder.parameters();
    EXPECT_EQ(floatValues(after.at("layers.0.attention.queryProj.weight")),
              std::vector<float>(24 * 24, 0.0f));
    EXPECT_EQ(floatValues(after.at("layers.0.attention.queryProj.bias")),
              floatValues(before.at("layers.0.attention.queryProj.bias")));
    EXPECT_EQ(floatValues(after.at("relEmbeddings")), floatValues(before.at("relEmbeddings")));
    // An empty prefix reads the names without "encoder.".
    encoder.loadWeights({{"encoder.rel_embeddings.weight", mx::ones({7, 24})}}, "");
    EXPECT_EQ(encoder.relEmbeddings().shape(), (mx::Shape{7, 24}));
}

TEST(DeBERTaEncoder, ReturnsTheEmbeddingOutputAndEveryLayersStates) {
    DeBERTaEncoder encoder(smallConfig());
    encoder.train(false);
    const auto output = encoder(ids({1, 5, 7, 9, 2}, 1));
    ASSERT_EQ(output.hiddenStates.size(), 3u);
    EXPECT_EQ(output.lastHiddenState.shape(), (mx::Shape{1, 5, 24}));
    EXPECT_EQ(maxAbsDifference(output.hiddenStates.front(), encoder.embeddings(ids({1, 5, 7, 9, 2}, 1))),
              0.0);
    EXPECT_EQ(maxAbsDifference(*output.hiddenState(2), output.lastHiddenState), 0.0);
    EXPECT_FALSE(output.hiddenState(-1).has_value());
    EXPECT_FALSE(output.hiddenState(3).has_value());
}

TEST(DeBERTaEncoder, AllOnesMaskChangesNothingAndPaddingDoesNotReachRealTokens) {
    mx::random::seed(5);
    DeBERTaEncoder encoder(smallConfig());
    encoder.train(false);
    const mx::array single = ids({1, 5, 7, 9, 2}, 1);
    const mx::array alone = encoder(single).lastHiddenState;
    EXPECT_LT(maxAbsDifference(encoder(single, mx::ones({1, 5}, mx::int32)).lastHiddenState, alone), 1e-6);

    // The same record beside a longer one, padded with id 0 and masked.
    const mx::array batch = ids({1, 5, 7, 9, 2, 0, 0, 0, /**/ 1, 3, 4, 6, 8, 10, 12, 2}, 2);
    const mx::array mask = ids({1, 1, 1, 1, 1, 0, 0, 0, /**/ 1, 1, 1, 1, 1, 1, 1, 1}, 2);
    const mx::array padded = encoder(batch, mask).lastHiddenState;
    const mx::array firstRecord = mx::slice(padded, {0, 0, 0}, {1, 5, 24});
    EXPECT_LT(maxAbsDifference(firstRecord, alone), 1e-5);
    // Without the mask the padding is attended to, and the record's vectors move.
    const mx::array unmasked = mx::slice(encoder(batch).lastHiddenState, {0, 0, 0}, {1, 5, 24});
    EXPECT_GT(maxAbsDifference(unmasked, alone), 1e-3);
}

TEST(DeBERTaEncoder, DropoutActsOnlyInTrainingMode) {
    DeBERTaEncoder encoder(smallConfig());
    const mx::array input = ids({1, 5, 7, 9, 2}, 1);
    EXPECT_GT(maxAbsDifference(encoder(input).lastHiddenState, encoder(input).lastHiddenState), 1e-3);
    encoder.train(false);
    EXPECT_EQ(maxAbsDifference(encoder(input).lastHiddenState, encoder(input).lastHiddenState), 0.0);
}

TEST(DeBERTaEncoder, ReloadedWeightsReplaceWhatWasComputedFromTheOldOnes) {
    const auto names = smallCheckpointNames();
    mx::random::seed(9);
    WeightMap first;
    WeightMap second;
    for (const auto& [name, shape] : names) {
        first.insert_or_assign(name, mx::random::normal(shape));
        second.insert_or_assign(name, mx::random::normal(shape));
    }
    const mx::array input = ids({1, 5, 7, 9, 2, 3}, 1);
    DeBERTaEncoder reloaded(smallConfig());
    reloaded.train(false);
    reloaded.loadGLiNER2Weights(first);
    mx::eval(reloaded(input).lastHiddenState);  // fills the kept relative-table projections
    reloaded.loadGLiNER2Weights(second);

    DeBERTaEncoder fresh(smallConfig());
    fresh.train(false);
    fresh.loadGLiNER2Weights(second);
    EXPECT_EQ(maxAbsDifference(reloaded(input).lastHiddenState, fresh(input).lastHiddenState), 0.0);

    // Only the relative table changes: the kept projections must follow it too.
    reloaded.loadGLiNER2Weights(
        {{"encoder.encoder.rel_embeddings.weight", first.at("encoder.encoder.rel_embeddings.weight")}});
    fresh.loadGLiNER2Weights(
        {{"encoder.encoder.rel_embeddings.weight", first.at("encoder.encoder.rel_embeddings.weight")}});
    EXPECT_EQ(maxAbsDifference(reloaded(input).lastHiddenState, fresh(input).lastHiddenState), 0.0);
}

TEST(DeBERTaEncoder, RefusesIdsAndMasksThatDoNotFit) {
    DeBERTaEncoder encoder(smallConfig());
    const std::tuple<const char*, mx::array, std::optional<mx::array>> cases[] = {
        {"id past the vocabulary", ids({1, 40}, 1), std::nullopt},
        {"negative id", ids({-1, 3}, 1), std::nullopt},
        {"ids without a batch axis", mx::array({1, 2, 3}, {3}, mx::int32), std::nullopt},
        {"ids as floats", mx::array({1.0f, 2.0f}, {1, 2}), std::nullopt},
        {"no ids", mx::zeros({1, 0}, mx::int32), std::nullopt},
        {"mask of another length", ids({1, 2, 3}, 1), mx::ones({1, 2})},
    };
    for (const auto& [name, input, mask] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(encoder(input, mask), EncoderError);
    }
}

TEST(DeBERTaEncoder, AWrongLoadedShapeFailsInTheForwardCallNotAtLoad) {
    DeBERTaEncoder encoder(smallConfig());
    encoder.loadWeights({{"encoder.encoder.layer.1.attention.self.key_proj.weight", mx::zeros({24, 25})}},
                        "encoder");
    EXPECT_THROW(encoder(ids({1, 2, 3}, 1)), std::invalid_argument);
    DeBERTaEncoder emptyTable(smallConfig());
    emptyTable.loadWeights({{"encoder.encoder.rel_embeddings.weight", mx::zeros({0, 24})}}, "encoder");
    EXPECT_THROW(emptyTable(ids({1, 2, 3}, 1)), EncoderError);
}

}  // namespace
