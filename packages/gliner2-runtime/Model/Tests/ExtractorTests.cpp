// ExtractorTests.cpp: the extractor's assembly, the renaming of training-checkpoint names, the span
// table of computeSpanRep, the shapes of computeSpanScores, the dictionary loaders' leniency, and
// the labelled errors of its forward steps. The arithmetic is checked against the float64 reference
// in ExtractorParityTests.cpp.
#include <Model/Extractor.h>

#include <Model/ExtractorError.h>

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <Gliner2TestSupport/MlxArrays.h>

#include <mlx/mlx.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace mx = mlx::core;
using gliner2::Extractor;
using gliner2::ExtractorError;
using gliner2::SpanInfo;
using gliner2::config::ExtractorConfig;
using gliner2::layers::WeightMap;
using orvalen::testing::CapturedStandardOutput;
using orvalen::testing::floatValues;
using orvalen::testing::intValues;
using orvalen::testing::maxAbsDifference;

constexpr int kHidden = 24;

ExtractorConfig smallConfig(int maxWidth = 8) {
    ExtractorConfig config;
    config.hiddenSize = kHidden;
    config.vocabSize = 64;
    config.maxWidth = maxWidth;
    return config;
}

struct InferenceExtractor {
    explicit InferenceExtractor(int maxWidth = 8) : extractor(smallConfig(maxWidth)) {
        extractor.train(false);
    }
    Extractor extractor;
};

TEST(Extractor, BuildsEveryPartFromTheConfiguration) {
    const Extractor extractor(smallConfig());
    const auto parameters = extractor.parameters();
    const std::pair<const char*, mx::Shape> expected[] = {
        {"encoder.embeddings.wordEmbeddings.weight", {64, kHidden}},
        {"encoder.layers.11.intermediateDense.weight", {3072, kHidden}},
        {"encoder.relEmbeddings", {512, kHidden}},
        {"spanRep.spanRepLayer.projectStart.layers.0.weight", {4 * kHidden, kHidden}},
        {"spanRep.spanRepLayer.outProject.layers.0.weight", {4 * kHidden, 2 * kHidden}},
        {"spanRep.spanRepLayer.outProject.layers.3.weight", {kHidden, 4 * kHidden}},
        {"classifier.layers.0.weight", {2 * kHidden, kHidden}},
        {"classifier.layers.2.weight", {1, 2 * kHidden}},
        {"countPred.layers.2.weight", {20, 2 * kHidden}},
        {"countEmbed.posEmbedding.weight", {20, kHidden}},
        {"countEmbed.gru.weightIH", {3 * kHidden, kHidden}},
        {"countEmbed.transformer.inProjector.weight", {128, kHidden}},
        {"countEmbed.transformer.transformerLayers.1.linear1.weight", {256, 128}},
        {"countEmbed.transformer.outProjector.layers.0.weight", {kHidden, 128 + kHidden}},
    };
    for (const auto& [name, shape] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(parameters.contains(name));
        EXPECT_EQ(parameters.at(name).shape(), shape);
    }
    EXPECT_FALSE(parameters.contains("encoder.layers.12.intermediateDense.weight"));
    EXPECT_EQ(extractor.maxWidth(), 8);
    EXPECT_EQ(extractor.hiddenSize(), kHidden);
}

TEST(Extractor, SanitizeRenamesTrainingCheckpointNames) {
    const mx::array one = mx::ones({1});
    const std::pair<const char*, const char*> renamed[] = {
        {"classifier.0.weight", "classifier.layers.0.weight"},
        {"classifier.2.bias", "classifier.layers.1.bias"},
        {"count_pred.0.bias", "countPred.layers.0.bias"},
        {"count_pred.2.weight", "countPred.layers.1.weight"},
        {"count_embed.gru.weight_ih_l0", "countEmbed.gru.weightIH"},
        {"count_embed.gru.bias_hh_l0", "countEmbed.gru.biasHH"},
        {"count_embed.pos_embedding.weight", "countEmbed.posEmbedding.weight"},
        {"count_embed.transformer.transformer.layers.1.self_attn.in_proj_weight",
         "countEmbed.transformer.transformerLayers.1.self_attn.in_proj_weight"},
        {"count_embed.transformer.in_projector.bias", "countEmbed.transformer.inProjector.bias"},
        {"count_embed.transformer.out_projector.4.weight", "countEmbed.transformer.outProjector.4.weight"},
        {"span_rep.span_rep_layer.project_start.0.weight", "spanRep.spanRepLayer.projectStart.0.weight"},
        {"span_rep.span_rep_layer.project_end.3.bias", "spanRep.spanRepLayer.projectEnd.3.bias"},
        {"span_rep.span_rep_layer.out_project.3.weight", "spanRep.spanRepLayer.outProject.3.weight"},
        {"encoder.embeddings.word_embeddings.weight", "encoder.embeddings.word_embeddings.weight"},
        {"encoder.classifier.0.weight", "encoder.classifier.0.weight"},  // encoder names stay
        {"unmatched.weight", "unmatched.weight"},
        {"classifier.25.weight", "classifier.layers.15.weight"},  // a plain prefix test, no dot required
    };
    WeightMap raw;
    for (const auto& [from, to] : renamed) {
        raw.insert_or_assign(from, one);
    }
    const WeightMap sanitised = Extractor::sanitize(raw);
    EXPECT_EQ(sanitised.size(), raw.size());
    for (const auto& [from, to] : renamed) {
        EXPECT_TRUE(sanitised.contains(to)) << from << " should become " << to;
    }
}

TEST(Extractor, SanitizeLeavesADictionaryWithoutSpanRepNamesAlone) {
    const WeightMap converted{{"classifier.0.weight", mx::ones({2 * kHidden, kHidden})},
                              {"count_embed.gru.weight_ih_l0", mx::ones({1})}};
    const WeightMap same = Extractor::sanitize(converted);
    EXPECT_TRUE(same.contains("classifier.0.weight"));
    EXPECT_TRUE(same.contains("count_embed.gru.weight_ih_l0"));

    // So that classifier weight is not loaded: the loader reads only "classifier.layers.0.weight".
    InferenceExtractor small;
    const std::vector<float> before =
        floatValues(small.extractor.classifier().parameters().at("layers.0.weight"));
    CapturedStandardOutput quiet;
    small.extractor.loadModelWeights(same);
    EXPECT_EQ(floatValues(small.extractor.classifier().parameters().at("layers.0.weight")), before);
}

TEST(Extractor, ListsEverySpanStartMajorAndMasksThosePastTheText) {
    struct SpanCase {
        const char* name;
        int words;
        int maxWidth;
        std::vector<std::int32_t> pairs;
        std::vector<std::int32_t> mask;
    };
    const SpanCase cases[] = {
        {"three words, width 2", 3, 2, {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, -1, -1}, {0, 0, 0, 0, 0, 1}},
        {"one word, width 8",
         1,
         8,
         {0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         {0, 1, 1, 1, 1, 1, 1, 1}},
        {"no words: no spans", 0, 8, {}, {}},
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.name);
        InferenceExtractor small(c.maxWidth);
        const SpanInfo spans = small.extractor.computeSpanRep(mx::random::normal({c.words, kHidden}));
        const int count = c.words * c.maxWidth;
        EXPECT_EQ(spans.spansIdx.shape(), (mx::Shape{1, count, 2}));
        EXPECT_EQ(spans.spansIdx.dtype(), mx::int32);
        EXPECT_EQ(intValues(spans.spansIdx), c.pairs);
        EXPECT_EQ(spans.spanMask.shape(), (mx::Shape{1, count}));
        EXPECT_EQ(spans.spanMask.dtype(), mx::bool_);
        EXPECT_EQ(intValues(spans.spanMask), c.mask);
        EXPECT_EQ(spans.spanRep.shape(), (mx::Shape{count, kHidden}));
        EXPECT_EQ(small.extractor.computeSpanScores(spans, mx::random::normal({3, kHidden}), 1).shape(),
                  (mx::Shape{1, 2, c.words, c.maxWidth}));
    }
}

TEST(Extractor, RepresentsAMaskedSpanByThePairZeroZero) {
    InferenceExtractor small(2);
    const SpanInfo spans = small.extractor.computeSpanRep(mx::random::normal({3, kHidden}));
    const mx::array first = mx::slice(spans.spanRep, {0, 0}, {1, kHidden});
    EXPECT_LT(maxAbsDifference(mx::slice(spans.spanRep, {5, 0}, {6, kHidden}), first), 1e-6);
    EXPECT_GT(maxAbsDifference(mx::slice(spans.spanRep, {4, 0}, {5, kHidden}), first), 1e-3);
}

TEST(Extractor, ScoresEverySpanForEveryFieldAndInstance) {
    InferenceExtractor small;
    const SpanInfo spans = small.extractor.computeSpanRep(mx::random::normal({5, kHidden}));
    struct ScoreCase {
        const char* name;
        int schemaRows;
        int predCount;
        mx::Shape shape;
    };
    const ScoreCase cases[] = {
        {"two instances, three fields", 4, 2, {2, 3, 5, 8}},
        {"more instances than count classes", 2, 25, {20, 1, 5, 8}},
        {"no instance", 4, 0, {0, 3, 5, 8}},
        {"a prompt without fields", 1, 1, {1, 0, 5, 8}},
    };
    for (const ScoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        const mx::array scores = small.extractor.computeSpanScores(
            spans, mx::random::normal({c.schemaRows, kHidden}), c.predCount);
        EXPECT_EQ(scores.shape(), c.shape);
        for (const float score : floatValues(scores)) {
            ASSERT_GT(score, 0.0f);
            ASSERT_LT(score, 1.0f);
        }
    }
}

TEST(Extractor, RefusesInputsOfTheWrongShapeWithALabelledError) {
    InferenceExtractor small;
    const SpanInfo spans = small.extractor.computeSpanRep(mx::random::normal({4, kHidden}));
    const SpanInfo narrow{mx::zeros({32, kHidden - 1}), spans.spansIdx, spans.spanMask};
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"computeSpanRep: word vectors must be [words, 24], not [4, 23]",
         [&] {
             small.extractor.computeSpanRep(mx::zeros({4, kHidden - 1}));
         }},
        {"computeSpanRep: word vectors must be [words, 24], not [4]",
         [&] { small.extractor.computeSpanRep(mx::zeros({4})); }},
        {"computeSpanScores: schema vectors must be [1 + fields, 24], not [3, 25]",
         [&] {
             small.extractor.computeSpanScores(spans, mx::zeros({3, kHidden + 1}), 1);
         }},
        {"computeSpanScores: span vectors [32, 23] and pairs [1, 32, 2] do not fit 8 widths of 24",
         [&] {
             small.extractor.computeSpanScores(narrow, mx::zeros({3, kHidden}), 1);
         }},
    };
    for (const auto& [message, call] : cases) {
        SCOPED_TRACE(message);
        try {
            call();
            ADD_FAILURE() << "accepted";
        } catch (const ExtractorError& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
    // The encoder's own refusal reaches the caller labelled with the step.
    try {
        small.extractor.encode(mx::array({1, 2, 64}, {1, 3}, mx::int32));
        ADD_FAILURE() << "encoded an id past the vocabulary";
    } catch (const ExtractorError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("encode: input ids span 1…64")) << error.what();
    }
}

TEST(Extractor, DictionaryLoaderTakesWhatItFindsAndKeepsTheRest) {
    InferenceExtractor small;
    const int wide = 2 * kHidden;
    const WeightMap heads{{"classifier.layers.0.weight", mx::full({wide, kHidden}, 1.0f)},
                          {"classifier.layers.0.bias", mx::full({wide}, 2.0f)},
                          {"classifier.layers.1.weight", mx::full({1, wide}, 3.0f)},
                          {"classifier.layers.1.bias", mx::full({1}, 4.0f)},
                          {"countPred.layers.0.weight", mx::full({wide, kHidden}, 5.0f)},
                          {"countPred.layers.0.bias", mx::full({wide}, 6.0f)},
                          {"countPred.layers.1.weight", mx::full({20, wide}, 7.0f)},
                          {"countEmbed.posEmbedding.weight", mx::full({20, kHidden}, 8.0f)}};
    const std::vector<float> countBias =
        floatValues(small.extractor.countPred().parameters().at("layers.2.bias"));
    std::string printed;
    {
        CapturedStandardOutput output;
        small.extractor.loadModelWeights(heads);
        printed = output.text();
    }
    const auto classifier = small.extractor.classifier().parameters();
    EXPECT_EQ(floatValues(classifier.at("layers.2.weight")), std::vector<float>(wide, 3.0f));
    EXPECT_EQ(floatValues(classifier.at("layers.2.bias")), std::vector<float>{4.0f});
    const auto countPred = small.extractor.countPred().parameters();
    EXPECT_EQ(floatValues(countPred.at("layers.2.weight")), std::vector<float>(20 * wide, 7.0f));
    EXPECT_EQ(floatValues(countPred.at("layers.2.bias")), countBias);
    EXPECT_EQ(floatValues(small.extractor.countEmbed().posEmbedding.weight()),
              std::vector<float>(20 * kHidden, 8.0f));
    // Only the span head reports; the missing count-predictor bias passes in silence.
    EXPECT_EQ(printed.find("countPred"), std::string::npos);
    EXPECT_NE(printed.find("SpanMarker loading from prefix: spanRep.spanRepLayer.projectStart"),
              std::string::npos);
}

}  // namespace
