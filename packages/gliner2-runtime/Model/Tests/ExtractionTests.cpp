// ExtractionTests.cpp: the extraction operations around the decoding: batches of records (padded to
// the longest, each record decoded on its own rows), the batch sizes that yield nothing or are
// refused, and a computation that fails: the call throws ExtractionError naming the failure, and the
// model answers the next call. Runs on the tiny extraction checkpoint (ReferenceExtraction.h).
#include <Model/ExtractionError.h>
#include <Model/GLiNER2.h>

#include "ReferenceExtraction.h"
#include "TinyModel.h"

#include <Config/ExtractorConfig.h>

#include <Gliner2TestSupport/CapturedStandardOutput.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gliner2::ExtractionError;
using gliner2::ExtractionResult;
using gliner2::GLiNER2;
using gliner2::ResultValue;
using gliner2::Schema;

const std::vector<std::string> kLabels = {"software tool", "person", "event"};

class Extraction : public testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new orvalen::testing::TemporaryHome();
        gliner2::testing::writeExtractionCheckpoint(folder());
        const orvalen::testing::CapturedStandardOutput quiet;  // the span head reports every tensor
        model_ =
            GLiNER2::fromPretrained(folder().string(), gliner2::testing::unusedHub(home_->path() / "hub"))
                .release();
    }
    static void TearDownTestSuite() {
        delete model_;
        delete home_;
    }
    static std::filesystem::path folder() { return home_->path() / "tiny-gliner2"; }

    static Schema entitySchema() {
        Schema schema;
        schema.entities(kLabels);
        return schema;
    }

    static orvalen::testing::TemporaryHome* home_;
    static GLiNER2* model_;
};

orvalen::testing::TemporaryHome* Extraction::home_ = nullptr;
GLiNER2* Extraction::model_ = nullptr;

TEST_F(Extraction, BatchesGiveEachTextTheResultItGetsAlone) {
    // Seventeen texts of different lengths in batches of 8, 8 and 1: every record is padded to its
    // batch's longest, and the padding must change nothing.
    const std::vector<std::string> words = {"the",   "user", "is",       "editing", "python", "code",
                                            "in",    "the",  "terminal", "with",    "github", "and",
                                            "slack", "on",   "a",        "meeting"};
    std::vector<std::string> texts;
    for (std::size_t index = 0; index < 17; ++index) {
        std::string text;
        for (std::size_t word = 0; word < 1 + (index * 5) % words.size(); ++word) {
            text += (word ? " " : "") + words[(index + word) % words.size()];
        }
        texts.push_back(text);
    }
    const std::vector<ExtractionResult> batched =
        model_->batchExtract(texts, entitySchema(), 8, 0.5f, true, true);
    ASSERT_EQ(batched.size(), texts.size());
    for (std::size_t index = 0; index < texts.size(); ++index) {
        SCOPED_TRACE(texts[index]);
        const ExtractionResult alone = model_->extract(texts[index], entitySchema(), 0.5f, true, true);
        gliner2::testing::expectMatches(batched[index], gliner2::testing::asJson(ResultValue(alone)));
    }
}

TEST_F(Extraction, BatchSizesThatYieldNothingOrAreRefused) {
    const std::vector<std::string> texts = {"the user is editing code"};
    EXPECT_TRUE(model_->batchExtract({}, entitySchema(), 8, 0.5f, true, false).empty());
    EXPECT_TRUE(model_->batchExtract(texts, entitySchema(), -1, 0.5f, true, false).empty());
    try {
        model_->batchExtract(texts, entitySchema(), 0, 0.5f, true, false);
        FAIL() << "a batch size of 0 must be refused";
    } catch (const ExtractionError& error) {
        EXPECT_STREQ(error.what(), "Extraction failed: the batch size must be at least 1, not 0");
    }
    EXPECT_EQ(model_->batchExtract(texts, entitySchema(), 1, 0.5f, true, false).size(), 1u);
}

TEST_F(Extraction, AFailedComputationFailsItsCallAndOnlyThatCall) {
    // A network whose word-embedding table is too small for some of the tokenizer's ids: the encoder
    // refuses those ids, as mlx would refuse any step it cannot run. Letters have small ids in the tiny
    // vocabulary; whole words such as "python" have the largest.
    gliner2::config::ExtractorConfig config =
        gliner2::config::ExtractorConfig::load(folder() / "config.json");
    config.vocabSize = 162;
    const GLiNER2 undersized(
        config, gliner2::SchemaTransformer::createFromLocalDirectory(folder(), config.tokenPooling));
    const std::vector<std::string> letterLabels = {"zq"};
    ASSERT_NO_THROW(undersized.extractEntities("zq xk", letterLabels, 0.5f, true, false));
    try {
        undersized.extractEntities("python", letterLabels, 0.5f, true, false);
        FAIL() << "ids past the embedding table must fail the call";
    } catch (const ExtractionError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Extraction failed: encode: ")) << error.what();
    }
    const ExtractionResult after = undersized.extractEntities("zq xk", letterLabels, 0.5f, true, false);
    EXPECT_TRUE(after.contains("entities")) << "the model answers the next call";
}

}  // namespace
