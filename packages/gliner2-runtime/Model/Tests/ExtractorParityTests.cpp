// ExtractorParityTests.cpp: the whole network against an independent float64 forward pass
// (testing/gliner2_reference: heads_reference.py on the encoder of encoder_reference.py), on tiny
// checkpoints in both weight layouts whose heads carry the training checkpoint's names, so the
// renaming is part of what is checked. For real schema inputs built by the model's own processor,
// the word vectors, span vectors, count logits and count, count embedding and span scores must
// agree within 1e-4. The checkpoint is made so that the count wins by a wide margin and no score
// lies near 0.5, where float32 and float64 could decide a span differently.
#include <Model/GLiNER2.h>

#include "TinyModel.h"

#include <Layers/WeightFile.h>
#include <Processor/Schema.h>
#include <Processor/SpecialTokens.h>

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <Gliner2TestSupport/MlxArrays.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <mlx/mlx.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace mx = mlx::core;
using gliner2::GLiNER2;
using gliner2::MappedIndex;
using gliner2::Schema;
using gliner2::SegmentType;
using gliner2::SpecialTokens;
using gliner2::layers::WeightMap;
using orvalen::testing::floatValues;
using orvalen::testing::intValues;

constexpr double kTolerance = 1e-4;

struct ParityCase {
    std::string name;
    std::string text;
    std::vector<std::string> labels;
};

// One record as the pipeline reads it: the ids, the first sub-token of each word, and the marker
// positions of the first prompt ("[P]" then one per label).
struct RecordPositions {
    std::vector<int> ids;
    std::vector<int> words;
    std::vector<int> schema;
};

RecordPositions positionsOf(const GLiNER2& model, const ParityCase& c) {
    const gliner2::TransformedRecord record = model.processor().transform(
        gliner2::SchemaTransformer::normalizeText(c.text), Schema().entities(c.labels).build());
    RecordPositions positions;
    positions.ids.assign(record.inputIds.begin(), record.inputIds.end());
    std::optional<std::size_t> lastWord;
    for (std::size_t index = 0; index < record.mappedIndices.size(); ++index) {
        const MappedIndex& mapped = record.mappedIndices[index];
        if (mapped.segmentType == SegmentType::text && mapped.originalIndex != lastWord) {
            positions.words.push_back(static_cast<int>(index));
            lastWord = mapped.originalIndex;
        }
        const auto token = model.processor().tokenizer().idToToken(record.inputIds[index]);
        if (mapped.segmentType == SegmentType::schema && mapped.schemaIndex == 0 && token &&
            SpecialTokens::isEmbeddingToken(*token)) {
            positions.schema.push_back(static_cast<int>(index));
        }
    }
    return positions;
}

mx::array rowsAt(const mx::array& hidden, const std::vector<int>& positions) {
    return mx::take(hidden, mx::array(positions.begin(), {static_cast<int>(positions.size())}, mx::int32), 0);
}

void expectClose(const std::string& what, const mx::array& actual, const mx::array& expected) {
    ASSERT_EQ(actual.shape(), expected.shape()) << what;
    const orvalen::testing::LargestDifference worst = orvalen::testing::largestDifference(actual, expected);
    EXPECT_LE(worst.size(), kTolerance)
        << what << ", element " << worst.index << ": " << worst.actual << " against " << worst.expected;
}

class ExtractorParity : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        gliner2::testing::writeTinyCheckpoint(folder_, GetParam());
        const orvalen::testing::CapturedStandardOutput quiet;  // the span head reports every tensor
        model_ = GLiNER2::fromPretrained(folder_.string(), gliner2::testing::unusedHub(home_.path() / "hub"));
    }

    orvalen::testing::TemporaryHome home_;
    std::filesystem::path folder_ = home_.path() / "tiny-gliner2";
    std::unique_ptr<GLiNER2> model_;
};

TEST_P(ExtractorParity, SpanVectorsCountAndScoresMatchTheReference) {
    const std::vector<ParityCase> cases = {
        {"sentence",
         "the user is editing code in python with github and slack",
         {"software tool", "company", "person"}},
        {"one word", "python", {"programming language"}},
        {"unknown words split into letters",
         "Debugging the rust API of Orvalen on a Tuesday!",
         {"framework", "event"}},
    };
    nlohmann::json document = nlohmann::json::object();
    std::vector<RecordPositions> positions;
    for (const ParityCase& c : cases) {
        positions.push_back(positionsOf(*model_, c));
        document[c.name] = {{"ids", positions.back().ids},
                            {"words", positions.back().words},
                            {"schema", positions.back().schema}};
    }
    const auto casesFile = home_.writeFile("cases.json", document.dump());
    const auto expectedFile = home_.path() / "expected.safetensors";
    orvalen::testing::runGliner2Reference(
        {"heads", folder_.string(), casesFile.string(), expectedFile.string()});
    const WeightMap expected = gliner2::layers::loadSafetensors(expectedFile);

    const gliner2::Extractor& network = model_->model();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const std::string& name = cases[index].name;
        SCOPED_TRACE(name);
        const RecordPositions& record = positions[index];
        const mx::array ids(record.ids.begin(), {1, static_cast<int>(record.ids.size())}, mx::int32);
        const mx::array hidden = mx::squeeze(network.encode(ids).lastHiddenState, 0);
        const mx::array words = rowsAt(hidden, record.words);
        const mx::array schema = rowsAt(hidden, record.schema);
        expectClose("word vectors", words, expected.at(name + ".word_vectors"));
        expectClose("schema vectors", schema, expected.at(name + ".schema_vectors"));

        const gliner2::SpanInfo spans = network.computeSpanRep(words);
        expectClose("span vectors", spans.spanRep, expected.at(name + ".span_rep"));

        const mx::array logits = network.countPred()(mx::slice(schema, {0, 0}, {1, schema.shape(1)}));
        expectClose("count logits", mx::reshape(logits, {-1}), expected.at(name + ".count_logits"));
        const int count = intValues(mx::argmax(logits)).front();
        ASSERT_EQ(count, intValues(expected.at(name + ".count")).front());
        ASSERT_EQ(count, gliner2::testing::kTinyPredictedCount);
        std::vector<float> sorted = floatValues(logits);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_GT(sorted.back() - sorted[sorted.size() - 2], 5.0f) << "the count must win by a wide margin";

        const int fieldRows = schema.shape(0);
        const mx::array fields = mx::slice(schema, {1, 0}, {fieldRows, schema.shape(1)});
        expectClose("count embedding", network.countEmbed()(fields, count),
                    expected.at(name + ".count_embed"));

        const mx::array scores = network.computeSpanScores(spans, schema, count);
        expectClose("span scores", scores, expected.at(name + ".scores"));
        for (const float score : floatValues(scores)) {
            ASSERT_GT(std::abs(score - 0.5f), 1e-3f) << "a score this close to 0.5 could decode either way";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, ExtractorParity, testing::Values("single", "two-file"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "single" ? "SingleFile" : "TwoFiles";
                         });

}  // namespace
